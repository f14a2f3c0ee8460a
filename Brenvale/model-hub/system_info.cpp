/*
 * Describes the Linux host in one line, from uname, sysconf and /proc/cpuinfo, and reads the
 * process's memory figures from /proc. Figures are read anew on each call; the only state kept is
 * the flag that limits the host line to one log entry per process. Unreadable sources do not raise
 * errors: the text falls back to a placeholder and the process figures come back empty.
 */
#include "Brenvale/model-hub/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace tessary::brenvale::SystemInfo {
namespace {

#if defined(__aarch64__)
// Chosen when the program is built, so it names the binary's target, unlike the kernel release,
// which is asked for at run time.
constexpr const char* kArchitecture = "arm64";
#elif defined(__x86_64__)
constexpr const char* kArchitecture = "x86_64";
#else
constexpr const char* kArchitecture = "unknown";
#endif

// The value of the first "<key>\t: value" line of /proc/cpuinfo, or nothing.
std::optional<std::string> cpuinfo_value(std::string_view key) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // Only a prefix is compared: "model name" skips the shorter "model" line, but the key
        // "model" would match both.
        if (!line.starts_with(key)) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A blank value does not end the search; a later line with the same key may still supply
        // one.
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// A "<key>: <n> kB" line of a /proc status file, in bytes.
std::optional<std::uint64_t> proc_kilobytes(const char* file, std::string_view key) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);) {
        // The colon must follow the key directly, or "Pss" could match "Pss_Anon:". The length
        // test comes first so that the index stays inside the line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        unsigned long long kilobytes = 0;
        // %llu skips the padding and stops before the unit: "VmRSS:   2048 kB" gives 2048 and
        // returns 2097152.
        if (std::sscanf(line.c_str() + key.size() + 1, "%llu", &kilobytes) == 1) return kilobytes * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::string memoryText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at index 5, the last unit, so larger counts stay in PB.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (value >= 100 || value == static_cast<double>(static_cast<long long>(value))) {
        // Whole values and those from 100 up have no decimals: 2048 gives "2 KB", 157389 gives
        // "154 KB", while 1536 falls through to "1.5 KB".
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

std::string summary() {
    utsname host{};
    const std::string release = ::uname(&host) == 0 ? host.release : "unknown";
    // The second key is looked up only when the first yields nothing; some ARM kernels have no
    // "model name" line.
    const std::string chip =
        cpuinfo_value("model name").or_else([] { return cpuinfo_value("Hardware"); }).value_or("UnknownChip");
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value, so both signs are checked before the casts, which
    // would turn it into a huge number.
    const std::uint64_t memory =
        pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
    return "Linux " + release + ", arch=" + kArchitecture + ", chip=" + chip + ", cores=" + std::to_string(online) +
           "/" + std::to_string(configured) + ", mem=" + memoryText(memory) + ", rosetta=false";
}

std::optional<std::uint64_t> currentResidentMemoryBytes() { return proc_kilobytes("/proc/self/status", "VmRSS"); }
std::optional<std::uint64_t> peakResidentMemoryBytes() { return proc_kilobytes("/proc/self/status", "VmHWM"); }
// Pss divides each shared page among the processes that map it. A kernel without smaps_rollup
// gives nothing.
std::optional<std::uint64_t> currentPhysicalFootprintBytes() {
    return proc_kilobytes("/proc/self/smaps_rollup", "Pss");
}
// The kernel keeps no peak of the proportional share; the resident peak bounds it from above.
std::optional<std::uint64_t> peakPhysicalFootprintBytes() { return peakResidentMemoryBytes(); }

void logOnce(const AppLogger& logger) {
    static std::mutex mutex;  // guards logged: the test and the setting are one step
    static bool logged = false;
    {
        // The lock covers only the flag, so building and logging the line do not hold up other
        // callers; one of them may return before the line is written.
        std::scoped_lock lock(mutex);
        if (logged) return;
        logged = true;
    }
    logger.info("Host environment: " + summary());
}

}  // namespace tessary::brenvale::SystemInfo
