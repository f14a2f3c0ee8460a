// The silences the library finds in a source's audio envelope, apart from the silence record's reading and
// writing (library_audio.cpp), which reads no audio.
#include "TessaryProject/library/library_audio.hpp"

#include <cmath>
#include <cstdint>

namespace tessary::project {

namespace {

// The silence rule's envelope settings: relative threshold, hysteresis and absolute ceiling in dB, minimum length
// in seconds, floor share and floor contrast in dB.
constexpr float kRelative = -40;
constexpr float kHysteresis = 3;
constexpr float kCeiling = -80;
constexpr double kMinimum = 0.4;
constexpr float kFloorShare = 0.35F;
constexpr float kFloorContrast = 12;

}  // namespace

std::vector<model::TimeRange> librarySilences(const media::AudioEnvelope& envelope, model::MediaTime duration) {
    const double limit = duration.seconds();
    std::vector<model::TimeRange> kept;
    for (const media::SecondsRange& stretch :
         envelope.silences(kRelative, kHysteresis, kCeiling, kMinimum, kFloorShare, kFloorContrast)) {
        const double start = std::round(std::min(stretch.lowerBound, limit) * 1000);
        const double end = std::round(std::min(stretch.upperBound, limit) * 1000);
        if (!(start < end)) continue;
        // The bound check also refuses a non-finite stretch before it is converted.
        const auto limitMs = static_cast<double>(model::MediaTime::kLimit);
        if (!(std::abs(start) <= limitMs) || !(std::abs(end) <= limitMs)) continue;
        auto startTime = model::MediaTime::create(static_cast<std::int64_t>(start), 1000);
        auto endTime = model::MediaTime::create(static_cast<std::int64_t>(end), 1000);
        if (!startTime || !endTime) continue;
        model::TimeRange silence{*startTime, *endTime};
        if (silence.end > duration) silence.end = duration;
        if (!(silence.start < silence.end)) continue;
        if (!kept.empty() && silence.start < kept.back().end) continue;
        kept.push_back(silence);
        if (kept.size() == LibraryAudio::kMaximumSilences) break;
    }
    return kept;
}

}  // namespace tessary::project
