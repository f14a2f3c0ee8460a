#pragma once

// Small pieces around the audio language model's encoder and backbone: the chat prompt of a transcription, the
// fixed token ids that steer decoding, cutting long recordings at quiet moments and the free disk space.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale {

inline constexpr std::int32_t audioPlaceholderId = 125031;
// Ids the head never chooses.
[[nodiscard]] const std::set<std::int32_t>& suppressedTokenIds();
// Ids that end an offline transcription.
[[nodiscard]] const std::set<std::int32_t>& stopTokenIds();

// The text before and after the audio rows of a transcription request, in the model's chat form.
[[nodiscard]] std::pair<std::string, std::string> lfm3ChatPrompt(const std::optional<std::string>& language);

// A half-open range of sample indices.
struct LFM3SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const LFM3SampleRange&, const LFM3SampleRange&) = default;
};

// Consecutive ranges covering the samples: one when they last at most `maxSeconds`; otherwise each range but the
// last ends in the middle of the quietest 20 ms of the `searchSeconds` before its `chunkSeconds` mark.
[[nodiscard]] std::vector<LFM3SampleRange> splitAudio(std::span<const float> samples, std::int64_t sampleRate,
                                                      double chunkSeconds, double maxSeconds, double searchSeconds);

// The bytes free to this user on the volume of the caches folder ($XDG_CACHE_HOME when absolute, else
// ~/.cache), or nothing when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> availableCapacity();
// Replaces what `availableCapacity` answers (tests); an empty function restores the volume query.
void setAvailableCapacityProvider(std::function<std::optional<std::int64_t>()> provider);

}  // namespace tessary::brenvale
