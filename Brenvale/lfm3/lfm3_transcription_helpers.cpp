/*
 * Answers small questions around a transcription: which prompt text wraps the audio, which token
 * ids are special, where to cut a long recording, and how much disk space is free. These parts
 * work independently of each other. Only the disk space query has shared state, a replaceable
 * provider kept under a mutex that is used in place of the real volume while one is set.
 */
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"

#include <sys/statvfs.h>

#include <cstdlib>
#include <mutex>

namespace tessary::brenvale {
namespace {

std::mutex g_capacityMutex;  // guards g_capacityProvider
std::function<std::optional<std::int64_t>()> g_capacityProvider;

std::optional<std::int64_t> volumeCapacity() {
    std::filesystem::path caches;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        caches = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        caches = std::filesystem::path(home) / ".cache";
    } else {
        return std::nullopt;
    }
    // The caches folder may not exist yet: ask the nearest folder that does.
    std::error_code error;
    // An error from exists also counts as "not there", so the walk goes on upward. It stops at the
    // root, whose parent is itself.
    while (!std::filesystem::exists(caches, error) && caches.has_parent_path() && caches != caches.parent_path())
        caches = caches.parent_path();
    struct statvfs volume {};
    if (::statvfs(caches.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize,
    // not f_bsize.
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

}  // namespace

const std::set<std::int32_t>& suppressedTokenIds() {
    static const std::set<std::int32_t> ids = {125031, 125032};
    return ids;
}

const std::set<std::int32_t>& stopTokenIds() {
    static const std::set<std::int32_t> ids = {124900, 125014};
    return ids;
}

std::pair<std::string, std::string> lfm3ChatPrompt(const std::optional<std::string>& language) {
    const std::string system = language ? "Perform ASR in " + *language + "." : "Perform ASR.";
    return {"<|startoftext|><|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n",
            "<|im_end|>\n<|im_start|>assistant\n"};
}

std::vector<LFM3SampleRange> splitAudio(std::span<const float> samples, std::int64_t sampleRate, double chunkSeconds,
                                        double maxSeconds, double searchSeconds) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const auto rate = static_cast<double>(sampleRate);
    if (n <= static_cast<std::int64_t>(maxSeconds * rate)) return {{0, n}};
    const auto target = static_cast<std::int64_t>(chunkSeconds * rate);
    const auto window = static_cast<std::int64_t>(rate * 0.02);
    const auto search = static_cast<std::int64_t>(searchSeconds * rate);
    if (target >= n) return {{0, n}};
    std::vector<LFM3SampleRange> ranges;
    std::int64_t start = 0;
    std::int64_t cut = 0;
    const auto square = [&](std::int64_t i) {
        const float value = samples[static_cast<std::size_t>(i)];
        return static_cast<double>(value * value);
    };
    do {
        // end stays within the samples: target is below n on entry, and the loop repeats only
        // while more than target samples remain.
        const std::int64_t end = start + target;
        const std::int64_t first = std::max<std::int64_t>(end - search, start);
        double energy = 0;
        for (std::int64_t i = first; i < first + window; ++i) energy += square(i);
        double best = energy;
        std::int64_t bestStart = first;
        for (std::int64_t s = first + 1; s <= end - window; ++s) {
            energy += square(s + window - 1) - square(s - 1);
            // The strict comparison keeps the earliest of equal windows. For pure silence at 16000
            // Hz, with a 30 s chunk and a 5 s search, bestStart stays at 400000 and the cut falls
            // at 400160.
            if (energy < best) best = energy, bestStart = s;
        }
        cut = bestStart + window / 2;
        ranges.push_back({start, cut});
        start = cut;
    } while (n - cut > target);
    ranges.push_back({start, n});
    return ranges;
}

std::optional<std::int64_t> availableCapacity() {
    std::function<std::optional<std::int64_t>()> provider;
    {
        // The provider is copied under the lock but called after its release, so it may itself
        // call setAvailableCapacityProvider without a deadlock.
        std::scoped_lock lock(g_capacityMutex);
        provider = g_capacityProvider;
    }
    return provider ? provider() : volumeCapacity();
}

void setAvailableCapacityProvider(std::function<std::optional<std::int64_t>()> provider) {
    std::scoped_lock lock(g_capacityMutex);
    g_capacityProvider = std::move(provider);
}

}  // namespace tessary::brenvale
