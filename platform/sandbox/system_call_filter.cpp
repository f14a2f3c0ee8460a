#include "platform/sandbox/system_call_filter.hpp"

#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace tessary::platform {
namespace {

struct FilterReleaser {
    void operator()(scmp_filter_ctx context) const noexcept { seccomp_release(context); }
};
using Filter = std::unique_ptr<void, FilterReleaser>;

Error filter_failure(std::string detail) { return Error{Operation::spawn, 0, "system-call filter: " + detail}; }

// libseccomp answers with a negative errno.
Error library_failure(const char* what, int result) {
    return Error{Operation::spawn, -result, std::string("system-call filter: ") + what + ": " + std::strerror(-result)};
}

constexpr std::uint64_t kNewNamespaces =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

struct Rule {
    int call;
    std::uint32_t action;
    unsigned argument_count = 0;
    scmp_arg_cmp argument{};
};

}  // namespace

Result<UniqueFd> system_call_filter() {
    // A list of what is refused rather than of what is allowed: the helpers run libtorch, FFmpeg and glibc, which
    // choose their system calls by kernel and version, so an allow-list would break a helper at the next library
    // update. Every call below reaches past the process itself; nothing a decoder or a recogniser needs is on it.
    Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return std::unexpected(filter_failure("seccomp_init failed"));
    const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    const std::uint32_t no_network = SCMP_ACT_ERRNO(EACCES);
    const Rule rules[] = {
        // No socket of any kind, so no host service is reached, whatever its address (a Unix path, an abstract
        // name, loopback): the address behind connect's pointer is out of a filter's sight. A socket handed in
        // stays readable (recvmsg), so files can still be passed to the program.
        {SCMP_SYS(socket), no_network},
        {SCMP_SYS(socketpair), no_network},
        {SCMP_SYS(connect), no_network},
        {SCMP_SYS(bind), no_network},
        {SCMP_SYS(listen), no_network},
        {SCMP_SYS(accept), no_network},
        {SCMP_SYS(accept4), no_network},
        {SCMP_SYS(sendto), no_network},
        {SCMP_SYS(sendmsg), no_network},
        {SCMP_SYS(sendmmsg), no_network},
        // Threads only: a new process (fork, vfork, a clone without CLONE_THREAD) is refused, and so is every
        // clone that asks for a namespace. clone3 passes its flags behind a pointer, so it answers "not
        // implemented" and glibc falls back to clone, which the rules can read.
        {SCMP_SYS(fork), refuse},
        {SCMP_SYS(vfork), refuse},
        {SCMP_SYS(clone), refuse, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)},
        {SCMP_SYS(clone), refuse, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, kNewNamespaces, kNewNamespaces)},
        {SCMP_SYS(clone3), SCMP_ACT_ERRNO(ENOSYS)},
        {SCMP_SYS(unshare), refuse},
        {SCMP_SYS(setns), refuse},
        // The file system stays as it was made.
        {SCMP_SYS(mount), refuse},
        {SCMP_SYS(umount2), refuse},
        {SCMP_SYS(pivot_root), refuse},
        {SCMP_SYS(chroot), refuse},
        {SCMP_SYS(open_tree), refuse},
        {SCMP_SYS(move_mount), refuse},
        {SCMP_SYS(fsopen), refuse},
        {SCMP_SYS(fsconfig), refuse},
        {SCMP_SYS(fsmount), refuse},
        {SCMP_SYS(fspick), refuse},
        {SCMP_SYS(mount_setattr), refuse},
        {SCMP_SYS(mknod), refuse},
        {SCMP_SYS(mknodat), refuse},
        {SCMP_SYS(name_to_handle_at), refuse},
        {SCMP_SYS(open_by_handle_at), refuse},
        {SCMP_SYS(fanotify_init), refuse},
        // Other processes, the kernel's keys and programs, and the machine itself.
        {SCMP_SYS(ptrace), refuse},
        {SCMP_SYS(process_vm_readv), refuse},
        {SCMP_SYS(process_vm_writev), refuse},
        {SCMP_SYS(pidfd_getfd), refuse},
        {SCMP_SYS(keyctl), refuse},
        {SCMP_SYS(add_key), refuse},
        {SCMP_SYS(request_key), refuse},
        {SCMP_SYS(bpf), refuse},
        {SCMP_SYS(perf_event_open), refuse},
        {SCMP_SYS(userfaultfd), refuse},
        {SCMP_SYS(kexec_load), refuse},
        {SCMP_SYS(kexec_file_load), refuse},
        {SCMP_SYS(init_module), refuse},
        {SCMP_SYS(finit_module), refuse},
        {SCMP_SYS(delete_module), refuse},
        {SCMP_SYS(reboot), refuse},
        {SCMP_SYS(swapon), refuse},
        {SCMP_SYS(swapoff), refuse},
        {SCMP_SYS(acct), refuse},
        {SCMP_SYS(quotactl), refuse},
        {SCMP_SYS(quotactl_fd), refuse},
        {SCMP_SYS(syslog), refuse},
        {SCMP_SYS(vhangup), refuse},
        {SCMP_SYS(iopl), refuse},
        {SCMP_SYS(ioperm), refuse},
        {SCMP_SYS(settimeofday), refuse},
        {SCMP_SYS(clock_settime), refuse},
        {SCMP_SYS(clock_adjtime), refuse},
        {SCMP_SYS(adjtimex), refuse},
        {SCMP_SYS(sethostname), refuse},
        {SCMP_SYS(setdomainname), refuse},
        {SCMP_SYS(lookup_dcookie), refuse},
        // Memory the data limit would not count: shared anonymous mappings, memfd and System V segments.
        {SCMP_SYS(mmap), refuse, 1,
         SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED | MAP_ANONYMOUS, MAP_SHARED | MAP_ANONYMOUS)},
        {SCMP_SYS(memfd_create), refuse},
        {SCMP_SYS(memfd_secret), refuse},
        {SCMP_SYS(shmget), refuse},
        {SCMP_SYS(shmat), refuse},
        // io_uring would make every call above without going through the filter.
        {SCMP_SYS(io_uring_setup), refuse},
        {SCMP_SYS(io_uring_enter), refuse},
        {SCMP_SYS(io_uring_register), refuse},
        // No faked terminal input. An ioctl command is 32 bits wide: the upper half of the register is not compared.
        {SCMP_SYS(ioctl), refuse, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCSTI)},
        {SCMP_SYS(ioctl), refuse, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCLINUX)},
    };
    for (const Rule& rule : rules) {
        const int added = rule.argument_count == 0
                              ? seccomp_rule_add(filter.get(), rule.action, rule.call, 0)
                              : seccomp_rule_add(filter.get(), rule.action, rule.call, 1, rule.argument);
        if (added != 0) return std::unexpected(library_failure("seccomp_rule_add", added));
    }
    UniqueFd file(::memfd_create("tessary-system-call-filter", MFD_CLOEXEC));
    if (!file.is_open()) return std::unexpected(errno_error(Operation::spawn, "system-call filter: memfd_create"));
    if (const int exported = seccomp_export_bpf(filter.get(), file.get()); exported != 0)
        return std::unexpected(library_failure("seccomp_export_bpf", exported));
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return std::unexpected(errno_error(Operation::spawn, "system-call filter: lseek"));
    return file;
}

}  // namespace tessary::platform
