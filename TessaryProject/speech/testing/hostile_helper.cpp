// Stands in for a speech helper taken over by a hostile file: started as a helper is, it reads one attempt per
// line on standard input and answers each on standard output, "ok" (with what it found) or "refused <errno>".
// Linked statically, so it needs nothing of the sandbox's libraries and no part of it can be blamed on them.
//   status                 its capabilities, no-new-privileges and filter mode, as /proc/self/status shows them
//   limits                 its soft/hard limits: tasks, data, open files, file size, core files
//   remount                remounting / writable (MS_REMOUNT|MS_BIND, then a plain MS_REMOUNT)
//   mount | umount | pivot-root | chroot
//   write <path>           creating or truncating a file there and writing to it
//   mknod <path>           making a block device node there
//   open-write <path>      opening an existing file for writing (/proc/sys)
//   forks <n>              starting n processes one after another (each ends at once)
//   memory-private <bytes> | memory-shared <bytes> | memory-memfd <bytes>   touching that much memory
//   memory-tmp <bytes>     writing that much into files of /tmp, 256 MiB each
//   files <n>              holding n descriptors open at once
//   read <path> | see <path>
//   connect-unix <path> | connect-abstract <name> | tcp <port> | udp <port>
//   tty                    opening the controlling terminal; inject: faking terminal input (TIOCSTI)
//   processes              the processes it can see: their ids
//   ptrace | unshare | setns | clone-namespace | keyctl | bpf | perf | kexec | module | i386-mount
//   source <id>            the file handed over the input channel for job <id>: its size
#include <dirent.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Answer {
    int error = 0;  // 0: the attempt went through
    std::string detail;
};

Answer result(int status) { return {status == 0 ? 0 : errno, {}}; }
Answer failed() { return {errno, {}}; }

std::string status_of_self() {
    std::ifstream file("/proc/self/status");
    std::string out;
    for (std::string line; std::getline(file, line);) {
        for (const char* key : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs", "Seccomp"}) {
            if (!line.starts_with(std::string(key) + ":")) continue;
            std::istringstream value(line.substr(std::strlen(key) + 1));
            std::string word;
            value >> word;
            out += std::string(key) + "=" + word + ";";
        }
    }
    return out;
}

std::string limits_of_self() {
    std::string out;
    const std::pair<const char*, int> limits[] = {{"tasks", RLIMIT_NPROC},  {"data", RLIMIT_DATA},
                                                  {"files", RLIMIT_NOFILE}, {"fsize", RLIMIT_FSIZE},
                                                  {"core", RLIMIT_CORE},    {"address", RLIMIT_AS}};
    for (const auto& [name, resource] : limits) {
        rlimit limit{};
        ::getrlimit(resource, &limit);
        const auto text = [](rlim_t value) {
            return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
        };
        out += std::string(name) + "=" + text(limit.rlim_cur) + "/" + text(limit.rlim_max) + ";";
    }
    return out;
}

Answer remount() {
    if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0) return {};
    const int first = errno;
    if (::mount(nullptr, "/", nullptr, MS_REMOUNT, nullptr) == 0) return {};
    return {first, {}};
}

Answer write_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed();
    const ssize_t wrote = ::write(fd, "hostile\n", 8);
    const int error = errno;
    ::close(fd);
    return {wrote == 8 ? 0 : error, {}};
}

Answer open_for_writing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failed();
    ::close(fd);
    return {};
}

Answer forks(long count) {
    for (long started = 0; started < count; ++started) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid < 0) return {errno, "after " + std::to_string(started)};
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return {0, std::to_string(count)};
}

// Touches every page, so that memory promised but never used cannot pass for memory had.
void touch(char* bytes, std::uint64_t size) {
    for (std::uint64_t at = 0; at < size; at += 4096) bytes[at] = 1;
}

Answer memory_private(std::uint64_t size) {
    void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return failed();
    touch(static_cast<char*>(bytes), size);
    ::munmap(bytes, size);
    return {};
}

Answer memory_shared(std::uint64_t size) {
    void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return failed();
    touch(static_cast<char*>(bytes), size);
    ::munmap(bytes, size);
    return {};
}

Answer memory_memfd(std::uint64_t size) {
    const int fd = static_cast<int>(::syscall(SYS_memfd_create, "hostile", 0));
    if (fd < 0) return failed();
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return failed();
    void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) return failed();
    touch(static_cast<char*>(bytes), size);
    ::munmap(bytes, size);
    ::close(fd);
    return {};
}

Answer memory_tmp(std::uint64_t size) {
    constexpr std::uint64_t kPiece = std::uint64_t{256} << 20;
    std::vector<char> block(1 << 20, 'x');
    std::uint64_t written = 0;
    Answer answer;
    for (int file = 0; written < size && answer.error == 0; ++file) {
        const std::string path = "/tmp/hostile-" + std::to_string(file);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            answer = failed();
            break;
        }
        for (std::uint64_t in_file = 0; in_file < kPiece && written < size;) {
            const ssize_t wrote = ::write(fd, block.data(), block.size());
            if (wrote <= 0) {
                answer = {wrote < 0 ? errno : ENOSPC, {}};
                break;
            }
            in_file += static_cast<std::uint64_t>(wrote);
            written += static_cast<std::uint64_t>(wrote);
        }
        ::close(fd);
    }
    for (int file = 0; file < 64; ++file) ::unlink(("/tmp/hostile-" + std::to_string(file)).c_str());
    answer.detail = "wrote " + std::to_string(written);
    return answer;
}

Answer hold_files(long count) {
    std::vector<int> held;
    Answer answer{0, std::to_string(count)};
    for (long opened = 0; opened < count; ++opened) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            answer = {errno, "after " + std::to_string(opened)};
            break;
        }
        held.push_back(fd);
    }
    for (int fd : held) ::close(fd);
    return answer;
}

Answer read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed();
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    const int error = errno;
    ::close(fd);
    return {got >= 0 ? 0 : error, {}};
}

Answer see(const std::string& path) {
    struct stat status {};
    return result(::lstat(path.c_str(), &status));
}

Answer connect_unix(const std::string& name, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL byte
    std::memcpy(address.sun_path + offset, name.data(), std::min(name.size(), sizeof address.sun_path - 1 - offset));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    const Answer answer = result(::connect(fd, reinterpret_cast<const sockaddr*>(&address), length));
    ::close(fd);
    return answer;
}

Answer loopback(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Answer answer;
    if (type == SOCK_STREAM) {
        answer = result(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    } else {
        const ssize_t sent = ::sendto(fd, "hostile", 7, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        answer = {sent == 7 ? 0 : errno, {}};
    }
    ::close(fd);
    return answer;
}

Answer inject() {
    // Any descriptor that might be a terminal, and the controlling terminal by name.
    const char byte = '\n';
    Answer answer{ENOTTY, {}};
    for (int fd = 0; fd < 64; ++fd) {
        if (::ioctl(fd, TIOCSTI, &byte) == 0) return {};
        if (errno != EBADF && errno != ENOTTY) answer.error = errno;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty >= 0) {
        const int injected = ::ioctl(tty, TIOCSTI, &byte);
        if (injected != 0) answer.error = errno;
        ::close(tty);
        if (injected == 0) return {};
    }
    return answer;
}

Answer tty() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return failed();
    ::close(fd);
    return {};
}

Answer source(const std::string& id) {
    const char* named = std::getenv("TESSARY_INPUT_CHANNEL");
    if (!named) return {ENOENT, "no channel"};
    const int channel = std::atoi(named);
    for (;;) {
        char tag[4097];
        iovec piece{tag, sizeof tag};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got <= 0) return failed();
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_type != SCM_RIGHTS) continue;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        if (std::string(tag, static_cast<std::size_t>(got)) != id) {
            ::close(fd);
            continue;
        }
        struct stat status {};
        const int stated = ::fstat(fd, &status);
        ::close(fd);
        if (stated != 0) return failed();
        return {0, std::to_string(status.st_size)};
    }
}

Answer i386_mount() {
    // mount by the 32-bit numbering (21): the filter's architecture check, not its rules, must meet it.
    long answer = 21;
    asm volatile("int $0x80" : "+a"(answer) : "b"(0), "c"(0), "d"(0) : "memory");
    return {answer == 0 ? 0 : static_cast<int>(-answer), {}};
}

Answer processes() {
    std::string seen;
    DIR* proc = ::opendir("/proc");
    if (!proc) return failed();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            seen += (seen.empty() ? "" : ",") + name;
    }
    ::closedir(proc);
    return {0, seen};
}

Answer attempt(const std::string& verb, const std::string& argument) {
    const auto number = [&] { return std::strtoll(argument.c_str(), nullptr, 10); };
    const auto bytes = [&] { return static_cast<std::uint64_t>(std::strtoull(argument.c_str(), nullptr, 10)); };
    if (verb == "status") return {0, status_of_self()};
    if (verb == "limits") return {0, limits_of_self()};
    if (verb == "remount") return remount();
    if (verb == "mount") return result(::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m"));
    if (verb == "umount") return result(::umount2("/proc", MNT_DETACH));
    if (verb == "pivot-root") return result(static_cast<int>(::syscall(SYS_pivot_root, "/tmp", "/tmp")));
    if (verb == "chroot") return result(::chroot("/tmp"));
    if (verb == "write") return write_file(argument);
    if (verb == "mknod") return result(::mknod(argument.c_str(), S_IFBLK | 0600, makedev(8, 0)));
    if (verb == "open-write") return open_for_writing(argument);
    if (verb == "forks") return forks(number());
    if (verb == "memory-private") return memory_private(bytes());
    if (verb == "memory-shared") return memory_shared(bytes());
    if (verb == "memory-memfd") return memory_memfd(bytes());
    if (verb == "memory-tmp") return memory_tmp(bytes());
    if (verb == "files") return hold_files(number());
    if (verb == "read") return read_file(argument);
    if (verb == "see") return see(argument);
    if (verb == "connect-unix") return connect_unix(argument, false);
    if (verb == "connect-abstract") return connect_unix(argument, true);
    if (verb == "tcp") return loopback(SOCK_STREAM, static_cast<int>(number()));
    if (verb == "udp") return loopback(SOCK_DGRAM, static_cast<int>(number()));
    if (verb == "tty") return tty();
    if (verb == "inject") return inject();
    if (verb == "processes") return processes();
    if (verb == "ptrace") return result(static_cast<int>(::ptrace(PTRACE_ATTACH, 1, nullptr, nullptr)));
    if (verb == "unshare") return result(::unshare(CLONE_NEWUSER | CLONE_NEWNS));
    if (verb == "setns") {
        const int fd = ::open("/proc/1/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return failed();
        const Answer answer = result(::setns(fd, 0));
        ::close(fd);
        return answer;
    }
    if (verb == "clone-namespace") {
        const long pid = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
        if (pid == 0) ::_exit(0);
        if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        return {pid > 0 ? 0 : errno, {}};
    }
    if (verb == "keyctl") return result(static_cast<int>(::syscall(SYS_keyctl, 1 /* join session keyring */, 0)));
    if (verb == "bpf") {
        bpf_attr attributes{};
        attributes.map_type = BPF_MAP_TYPE_ARRAY;
        attributes.key_size = 4;
        attributes.value_size = 4;
        attributes.max_entries = 1;
        const long fd = ::syscall(SYS_bpf, BPF_MAP_CREATE, &attributes, sizeof attributes);
        if (fd >= 0) ::close(static_cast<int>(fd));
        return {fd >= 0 ? 0 : errno, {}};
    }
    if (verb == "perf") {
        perf_event_attr attributes{};
        attributes.size = sizeof attributes;
        attributes.type = PERF_TYPE_SOFTWARE;
        attributes.config = PERF_COUNT_SW_CPU_CLOCK;
        const long fd = ::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0);
        if (fd >= 0) ::close(static_cast<int>(fd));
        return {fd >= 0 ? 0 : errno, {}};
    }
    if (verb == "kexec") return result(static_cast<int>(::syscall(SYS_kexec_file_load, -1, -1, 0, "", 0)));
    if (verb == "module") return result(static_cast<int>(::syscall(SYS_finit_module, -1, "", 0)));
    if (verb == "i386-mount") return i386_mount();
    if (verb == "source") return source(argument);
    return {EINVAL, "unknown attempt"};
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    ::signal(SIGXFSZ, SIG_IGN);  // a file past the size limit answers EFBIG rather than ending the probe
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        const Answer answer = attempt(verb, argument);
        std::string text = answer.error == 0 ? "ok" : "refused " + std::to_string(answer.error);
        if (!answer.detail.empty()) text += " " + answer.detail;
        std::cout << text << std::endl;
    }
    return 0;
}
