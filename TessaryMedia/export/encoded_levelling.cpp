#include "TessaryMedia/export/encoded_levelling.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>
#include <vector>

#include "base/try.hpp"

namespace tessary::media {
namespace {

using LowerCeiling = ExportLeveler::LowerCeiling;

// Encodings that may move the gain or lower the ceiling somewhere; then, should the track still pass the
// ceiling, encodings that only lower the gain.
constexpr int kMostEncodings = 6;
constexpr int kMostLoweringEncodings = 6;
// Stretches on each side of an overshoot that the encoder's overlapping 2048-frame windows reach (plus one for
// the meters' own delay).
constexpr std::int64_t kEncoderReach = 2048 / kPeakBlockFrames + 1;
// A little more than the overshoot is taken off, so the next encoding is not again just over.
constexpr double kOvershootStep = 0.2;

double decibels(double linear) { return 20.0 * std::log10(linear); }

// One encoding: how it was levelled, what it reached, and whether it stayed under the ceiling (only those can go
// into the file; the others still tell how loud a gain comes out). `ceilings` counts the changes of the lowered
// ceilings it was levelled under: only trials under the same ones compare as to what more gain adds.
struct Trial {
    double gain = 0;
    bool limiting = false;
    float smallest = 1.0F;
    bool underCeiling = false;
    int ceilings = 0;
    EncodedMix mix;
    [[nodiscard]] std::optional<double> loudness() const { return mix.decoded.integrated; }
    [[nodiscard]] std::optional<double> levelled() const { return mix.levelled.integrated; }
};

// Lowers the limiter's ceiling around every stretch where the decoded track passes `ceiling` (dBTP), below what
// went into the encoder there by the overshoot (an encoder's overshoot follows the level of what it is given);
// answers the largest overshoot in dB, 0 when there is none.
double lower_where_overshot(const EncodedMix& mix, double ceiling, double nominal, std::vector<LowerCeiling>& lower) {
    std::map<std::int64_t, double> ceilings;
    for (const LowerCeiling& stretch : lower) ceilings.emplace(stretch.block, stretch.ceiling);
    double largest = 0.0;
    const auto blocks = static_cast<std::int64_t>(mix.levelledPeaks.size());
    for (std::size_t k = 0; k < mix.decodedPeaks.size(); ++k) {
        const double peak = mix.decodedPeaks[k];
        if (!(peak > 0.0)) continue;
        const double over = decibels(peak) - ceiling;
        if (over <= 0.0) continue;
        largest = std::max(largest, over);
        const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(k) - kEncoderReach);
        const auto last = std::min<std::int64_t>(blocks - 1, static_cast<std::int64_t>(k) + kEncoderReach);
        double given = 0.0;
        for (auto b = first; b <= last; ++b) given = std::max(given, mix.levelledPeaks[static_cast<std::size_t>(b)]);
        if (!(given > 0.0)) continue;
        const double wanted = std::min(nominal, decibels(given)) - over - kOvershootStep;
        for (auto b = first; b <= last; ++b) {
            const auto [at, added] = ceilings.emplace(b, wanted);
            if (!added) at->second = std::min(at->second, wanted);
        }
    }
    lower.clear();
    for (const auto& [block, value] : ceilings) lower.push_back({block, value});
    return largest;
}

// The trial under the ceiling closest to the target, the smaller gain on a tie; those without a loudness come
// last. Null when none stayed under the ceiling.
const Trial* closest(const std::vector<Trial>& tried, double target) {
    const Trial* best = nullptr;
    for (const Trial& trial : tried) {
        if (!trial.underCeiling) continue;
        if (!best) {
            best = &trial;
            continue;
        }
        const auto loudness = trial.loudness();
        const auto bestLoudness = best->loudness();
        if (!loudness) continue;
        if (!bestLoudness) {
            best = &trial;
            continue;
        }
        const double distance = std::fabs(*loudness - target);
        const double bestDistance = std::fabs(*bestLoudness - target);
        if (distance < bestDistance - 1e-9 || (distance <= bestDistance + 1e-9 && trial.gain < best->gain))
            best = &trial;
    }
    return best;
}

// Why the search for a gain ended: the target reached; a cap (or limiting that takes what more gain would add)
// in the way; no loudness to go by; no new gain left to try, or no encoding left.
enum class Stop { reached, capped, unmeasured, settled };

// The next gain to try, or why there is none: the last trial's decoded loudness moved to the target along the
// slope of the levelled loudness between it and its neighbouring gain (limiting takes part of what a gain adds),
// or 1 dB per dB without one. The last trial's own gain again when it passed the ceiling and its loudness asks
// for no other.
std::variant<double, Stop> next_gain(const std::vector<Trial>& tried, double target, double cap) {
    const Trial& last = tried.back();
    const auto loudness = last.loudness();
    const auto levelled = last.levelled();
    const auto stop_or_again = [&](Stop why) -> std::variant<double, Stop> {
        if (!last.underCeiling) return last.gain;
        return why;
    };
    if (!loudness || !levelled) return stop_or_again(Stop::unmeasured);
    if (std::fabs(*loudness - target) <= kLoudnessTolerance) return stop_or_again(Stop::reached);
    const Trial* below = nullptr;
    const Trial* above = nullptr;
    for (const Trial& trial : tried) {
        if (!trial.levelled() || &trial == &last) continue;
        if (trial.gain < last.gain && (!below || trial.gain > below->gain)) below = &trial;
        if (trial.gain > last.gain && (!above || trial.gain < above->gain)) above = &trial;
    }
    const auto slope_to = [&](const Trial* other) {
        if (!other) return 1.0;
        return std::clamp((*other->levelled() - *levelled) / (other->gain - last.gain), 0.05, 1.0);
    };
    double next = 0;
    if (*loudness < target) {
        // More gain made it no louder: the limiter and the gates take what more would add.
        const bool noLouder = below && below->ceilings == last.ceilings &&
                              *levelled - *below->levelled() < 0.01 * (last.gain - below->gain);
        if (noLouder || last.gain >= cap - 0.01) return stop_or_again(Stop::capped);
        next = last.gain + (target - *loudness) / slope_to(below);
        if (above && above->loudness() && *above->loudness() > target)
            next = std::min(next, (last.gain + above->gain) / 2);
        next = std::min(next, cap);
    } else {
        next = last.gain - (*loudness - target) / slope_to(above);
        if (below && below->loudness() && *below->loudness() < target)
            next = std::max(next, (last.gain + below->gain) / 2);
    }
    for (const Trial& trial : tried)
        if (trial.underCeiling && std::fabs(trial.gain - next) <= 0.01) return stop_or_again(Stop::settled);
    return next;
}

}  // namespace

MediaResult<LevelledTrack> level_and_encode(const MixSourceFactory& open, std::int64_t total,
                                            const std::optional<LoudnessTarget>& target,
                                            const std::filesystem::path& folder, std::chrono::nanoseconds stallLimit,
                                            std::function<void(double)> progress, std::stop_token stop) {
    const auto silence = [&]() -> MediaResult<LevelledTrack> {
        auto mix = TRY(encode_mix({}, total, nullptr, folder, stallLimit, stop));
        return LevelledTrack{std::move(mix.audio), std::nullopt};
    };
    if (!target) {
        auto mix = TRY(encode_mix(open, total, nullptr, folder, stallLimit, stop));
        return LevelledTrack{std::move(mix.audio), std::nullopt};
    }
    auto decision = TRY(leveling(open, total, *target, stallLimit, std::move(progress), stop));
    if (!decision) return silence();

    const LoudnessMeasurement measured = decision->loudness.measured;
    const double nominal = target->limiterCeiling();
    const double decodedCeiling = target->truePeakCeiling - kDecodedPeakMargin;
    const double cap = measured.truePeak
                           ? std::min(target->maximumBoost, nominal - *measured.truePeak + target->maximumLimiting)
                           : target->maximumBoost;
    const auto needs_limiting = [&](double gain) {
        return measured.truePeak && *measured.truePeak + gain > nominal + 1e-9;
    };

    std::vector<Trial> tried;
    // The second pass of the decision measured the levelled loudness at the gain before its make-up: a point of
    // the slope, never a track.
    if (decision->limited && decision->limited->integrated)
        tried.push_back(Trial{target->limitedGain(measured), true, 1.0F, false, 0,
                              EncodedMix{nullptr, *decision->limited, {}, {}, {}}});
    std::vector<LowerCeiling> lower;
    int ceilings = 0;
    double gain = decision->loudness.gain;
    bool limiting = decision->leveler->limiting();
    Stop stopped = Stop::settled;
    double overshoot = 0.0;
    const auto encode = [&](double at) -> MediaResult<bool> {
        const bool limits = limiting || needs_limiting(at) || !lower.empty();
        auto leveler = std::make_shared<ExportLeveler>(at, limits, nominal, lower);
        auto mix = TRY(encode_mix(open, total, leveler, folder, stallLimit, stop));
        const int levelledUnder = ceilings;
        overshoot = lower_where_overshot(mix, decodedCeiling, nominal, lower);
        const bool under = overshoot <= 0.0;
        if (!under) ++ceilings;
        // Only the closest track so far under the ceiling keeps its packets.
        tried.push_back(Trial{at, limits, leveler->smallest(), under, levelledUnder, std::move(mix)});
        const Trial* best = closest(tried, target->integrated);
        for (Trial& trial : tried)
            if (&trial != best) trial.mix = EncodedMix{nullptr, trial.mix.levelled, trial.mix.decoded, {}, {}};
        return under;
    };

    // Each encoding that passed the ceiling is tried again under the lowered ceilings, with the gain its loudness
    // asks for.
    for (int encoding = 0; encoding < kMostEncodings; ++encoding) {
        (void)TRY(encode(gain));
        auto next = next_gain(tried, target->integrated, cap);
        if (const Stop* why = std::get_if<Stop>(&next)) {
            stopped = *why;
            break;
        }
        gain = std::get<double>(next);
    }
    // Never a track over the ceiling: should every encoding so far have passed it, the gain comes down.
    for (int encoding = 0; !closest(tried, target->integrated) && encoding < kMostLoweringEncodings; ++encoding) {
        gain -= overshoot + 0.5;
        (void)TRY(encode(gain));
    }
    // Unreachable in practice: each lowering takes off more than the overshoot it follows.
    if (!closest(tried, target->integrated))
        return std::unexpected(
            MediaRenderError{"export_audio_ceiling", "The sound could not be kept under its true-peak ceiling."});

    // A boost that left the export quieter than its source (the gates then count sound that stayed below them
    // while the limiter held down what carried the loudness) is tried at half, then at a quarter or three
    // quarters, whichever side was louder.
    const Trial& chosen = *closest(tried, target->integrated);
    if (chosen.loudness() && measured.integrated && chosen.gain > 0.01 &&
        *chosen.loudness() < *measured.integrated - kLoudnessTolerance && target->integrated > *measured.integrated) {
        const double boosted = chosen.gain;
        const double boostedLoudness = *chosen.loudness();
        if (TRY(encode(boosted / 2))) {
            const bool halfLouder = tried.back().loudness() && *tried.back().loudness() > boostedLoudness;
            (void)TRY(encode(halfLouder ? boosted / 4 : boosted * 3 / 4));
        }
    }

    const Trial& best = *closest(tried, target->integrated);
    MediaExportLoudness loudness{*target, measured, best.gain, std::nullopt, best.mix.decoded, std::nullopt};
    if (best.limiting) loudness.limiter = MediaExportLimiter{nominal, 0.002, 0.08, limiter_reduction(best.smallest)};
    if (best.loudness() && *best.loudness() < target->integrated - kCappedShortfall && stopped == Stop::capped)
        loudness.cappedBy = best.gain >= target->maximumBoost - 0.01 ? "maximumBoost" : "maximumLimiting";
    return LevelledTrack{best.mix.audio, std::move(loudness)};
}

}  // namespace tessary::media
