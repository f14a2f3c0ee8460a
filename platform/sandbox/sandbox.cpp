#include "platform/sandbox/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/bounded_read.hpp"
#include "platform/sandbox/system_call_filter.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// What this machine's bubblewrap offers beyond its oldest supported release: a bounded tmpfs (--size) and the
// refusal of further user namespaces (--disable-userns). Asked once, from its own usage text.
struct BubblewrapFeatures {
    bool tmpfs_size = false;
    bool disable_userns = false;
};

const BubblewrapFeatures& bubblewrap_features() {
    static const BubblewrapFeatures features = [] {
        BubblewrapFeatures found;
        SpawnRequest request;
        request.program = kBubblewrap;
        request.arguments = {"--help"};
        request.environment = std::vector<std::string>{};
        std::string usage;
        if (run_to_end(request, &usage)) {
            found.tmpfs_size = usage.contains("--size");
            found.disable_userns = usage.contains("--disable-userns");
        }
        return found;
    }();
    return features;
}

void add(std::vector<std::string>& arguments, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) arguments.emplace_back(word);
}

// The system's library folders, read-only, and the links a merged /usr keeps at the top (/lib -> usr/lib):
// the program's libraries, the dynamic linker's cache and the alternatives it resolves through. Nothing of a
// user's is there.
void add_system_libraries(std::vector<std::string>& arguments) {
    std::error_code error;
    for (const char* folder : {"/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/libx32", "/usr/local/lib"}) {
        if (fs::is_directory(folder, error)) add(arguments, {"--ro-bind", folder, folder});
    }
    for (const char* top : {"/lib", "/lib64", "/lib32", "/libx32"}) {
        const fs::file_status status = fs::symlink_status(top, error);
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(top, error);
            if (!error) add(arguments, {"--symlink", target.string(), top});
        } else if (fs::is_directory(status)) {
            add(arguments, {"--ro-bind", top, top});
        }
    }
    add(arguments, {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache", "--ro-bind-try", "/etc/alternatives",
                    "/etc/alternatives", "--ro-bind", kPrlimit, kPrlimit});
}

// A /dev of the four character devices a program reads or writes harmlessly, on a read-only tmpfs: no terminal,
// no shared memory folder, and no /dev/zero (a shared mapping of it is memory the data limit would not count).
void add_devices(std::vector<std::string>& arguments) {
    add(arguments, {"--tmpfs", "/dev"});
    for (const char* device : {"/dev/null", "/dev/full", "/dev/random", "/dev/urandom"})
        add(arguments, {"--dev-bind", device, device});
    add(arguments, {"--remount-ro", "/dev"});
}

// The sandbox's own /proc with the kernel's settings read-only over it: a program running as the root user, even
// with no capability, owns /proc/sys's files and could write most of them (core_pattern among them: a program
// the kernel starts as root). bubblewrap covers them only where it sees them writable, which root's
// namespace hides from it; these are the host's, the same settings.
void add_process_view(std::vector<std::string>& arguments) {
    add(arguments, {"--proc", "/proc"});
    for (const char* part : {"/proc/sys", "/proc/sysrq-trigger", "/proc/fs", "/proc/irq", "/proc/bus"})
        add(arguments, {"--ro-bind-try", part, part});
}

// Inputs inside the sandbox's own /dev or /proc are already there as it makes them.
bool is_sandbox_folder(const fs::path& input) {
    const auto first = std::next(input.begin());
    return first != input.end() && (*first == "dev" || *first == "proc");
}

}  // namespace

int SandboxLimits::default_tasks() {
    return 64 + 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Result<SandboxLaunch> sandboxed_request(const SandboxedProgram& program) {
    auto filter = system_call_filter();
    if (!filter) return std::unexpected(std::move(filter).error());
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(errno_error(Operation::spawn, "sandbox input channel: socketpair"));
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    // One way only: the program reads what is handed to it and can send nothing back.
    (void)::shutdown(ours.get(), SHUT_RD);
    (void)::shutdown(theirs.get(), SHUT_WR);

    const BubblewrapFeatures& features = bubblewrap_features();
    const SandboxLimits& limits = program.limits;
    SandboxLaunch launch;
    SpawnRequest& request = launch.request;
    std::vector<std::string>& arguments = request.arguments;
    request.program = kBubblewrap;
    if (program.background) {
        request.program = "/usr/bin/nice";
        add(arguments, {"-n", "10", "/usr/bin/ionice", "-c", "3", kBubblewrap});
    }
    add(arguments,
        {"--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try"});
    if (features.disable_userns) add(arguments, {"--disable-userns"});
    // The program is the sandbox's first process: bubblewrap's own reaper there would run without the filter and
    // the limits, and as the same user its memory is open to the program (/proc/1/mem).
    add(arguments, {"--cap-drop", "ALL", "--die-with-parent", "--as-pid-1"});
    add_system_libraries(arguments);
    add_devices(arguments);
    add_process_view(arguments);
    if (features.tmpfs_size) {
        add(arguments, {"--size", std::to_string(limits.fileBytes), "--tmpfs", "/tmp"});
    } else {
        add(arguments, {"--dir", "/tmp"});  // read-only with the root: an unbounded tmpfs would be memory
    }
    add(arguments, {"--ro-bind", program.program.string(), program.program.string()});
    std::error_code error;
    for (const fs::path& input : program.readOnlyInputs) {
        // The whole file system is never an input, whatever a setting names.
        if (input.empty() || !input.is_absolute() || input == input.root_path() || is_sandbox_folder(input) ||
            !fs::exists(input, error))
            continue;
        add(arguments, {"--ro-bind", input.string(), input.string()});
    }
    add(arguments, {"--remount-ro", "/", "--chdir", "/"});
    request.passed.push_back(std::make_shared<const UniqueFd>(std::move(*filter)));
    request.passed.push_back(std::make_shared<const UniqueFd>(std::move(theirs)));
    add(arguments, {"--seccomp", "3", "--", kPrlimit});
    arguments.push_back("--nproc=" + std::to_string(limits.tasks));
    arguments.push_back("--data=" + std::to_string(limits.memoryBytes));
    arguments.push_back("--nofile=" + std::to_string(limits.openFiles));
    arguments.push_back("--fsize=" + std::to_string(limits.fileBytes));
    add(arguments, {"--core=0", "--", program.program.string()});
    arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
    std::vector<std::string> environment = program.environment;
    environment.push_back(std::string(kInputChannelVariable) + "=4");
    request.environment = std::move(environment);
    // A session of its own: no process in the sandbox has a controlling terminal. bubblewrap's --new-session
    // would take its inner processes out of the group too, where stopping the sandbox no longer reaches them.
    request.group = ProcessGroup::session;
    launch.channel = std::move(ours);
    return launch;
}

std::optional<std::chrono::milliseconds> processor_time_of_tree(pid_t root) {
    constexpr std::size_t kStatLimit = 4096;  // a stat line is a few hundred bytes
    struct Times {
        pid_t parent = 0;
        long long ticks = 0;  // own user and system time, and that of the children it reaped
    };
    std::map<pid_t, Times> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return std::nullopt;
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
        // A process may end between the listing and the read, which then fails (ESRCH): it is passed over. A
        // stream would throw from its buffer here whatever its exception mask.
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.is_open()) continue;
        Result<std::string> read = read_bounded(file.get(), kStatLimit, path);
        if (!read) continue;
        const std::string& stat = *read;
        // The command name sits in parentheses and may hold any character: fields start after the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        Times times;
        long long skip = 0;
        long long utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> state >> times.parent;
        for (int field = 5; field <= 13; ++field) fields >> skip;
        if (!(fields >> utime >> stime >> cutime >> cstime)) continue;
        times.ticks = utime + stime + cutime + cstime;
        processes[pid] = times;
    }
    if (!processes.contains(root)) return std::nullopt;
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, times] : processes) children.emplace(times.parent, pid);
    long long ticks = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        ticks += processes[pid].ticks;
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) pending.push_back(child->second);
    }
    const long per_second = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds(ticks * 1000 / (per_second > 0 ? per_second : 100));
}

}  // namespace tessary::platform
