#include "TessaryProject/speech/sandbox_filter.hpp"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace tessary::speech {
namespace {

struct FilterReleaser {
    void operator()(scmp_filter_ctx context) const noexcept { seccomp_release(context); }
};
using Filter = std::unique_ptr<void, FilterReleaser>;

project::StoreError filter_failure(std::string detail) {
    return {"speech_failed", "Could not prepare local transcription. Try again.", "sandbox filter: " + detail};
}

// libseccomp answers with a negative errno.
std::string failure_text(const char* what, int result) { return std::string(what) + ": " + std::strerror(-result); }

}  // namespace

project::Result<platform::UniqueFd> sandbox_filter() {
    Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return std::unexpected(filter_failure("seccomp_init failed"));
    const std::uint32_t refuse = SCMP_ACT_ERRNO(EACCES);
    struct Rule {
        int call;
        std::uint32_t action;
        unsigned argument_count;
        scmp_arg_cmp argument;
    };
    // The helper reads files and writes its standard output; it needs no socket of any kind. The network is
    // already a namespace of its own, so what remains to close is the host's Unix sockets: the address behind
    // connect's pointer is out of a filter's sight, hence no Unix socket is made and no socket call works.
    // An ioctl command is 32 bits wide: the upper half of the register is not compared.
    const Rule rules[] = {
        {SCMP_SYS(socket), refuse, 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX)},
        {SCMP_SYS(socketpair), refuse, 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX)},
        {SCMP_SYS(connect), refuse, 0, {}},
        {SCMP_SYS(bind), refuse, 0, {}},
        {SCMP_SYS(listen), refuse, 0, {}},
        {SCMP_SYS(accept), refuse, 0, {}},
        {SCMP_SYS(accept4), refuse, 0, {}},
        {SCMP_SYS(sendto), refuse, 0, {}},
        {SCMP_SYS(sendmsg), refuse, 0, {}},
        {SCMP_SYS(sendmmsg), refuse, 0, {}},
        {SCMP_SYS(io_uring_setup), refuse, 0, {}},
        {SCMP_SYS(io_uring_enter), refuse, 0, {}},
        {SCMP_SYS(io_uring_register), refuse, 0, {}},
        {SCMP_SYS(ioctl), SCMP_ACT_ERRNO(EPERM), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCSTI)},
        {SCMP_SYS(ioctl), SCMP_ACT_ERRNO(EPERM), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCLINUX)},
    };
    for (const Rule& rule : rules) {
        const int added = rule.argument_count == 0
                              ? seccomp_rule_add(filter.get(), rule.action, rule.call, 0)
                              : seccomp_rule_add(filter.get(), rule.action, rule.call, 1, rule.argument);
        if (added != 0) return std::unexpected(filter_failure(failure_text("seccomp_rule_add", added)));
    }
    platform::UniqueFd file(::memfd_create("tessary-sandbox-filter", MFD_CLOEXEC));
    if (!file.is_open()) return std::unexpected(filter_failure(std::string("memfd_create: ") + std::strerror(errno)));
    if (const int exported = seccomp_export_bpf(filter.get(), file.get()); exported != 0)
        return std::unexpected(filter_failure(failure_text("seccomp_export_bpf", exported)));
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return std::unexpected(filter_failure(std::string("lseek: ") + std::strerror(errno)));
    return file;
}

}  // namespace tessary::speech
