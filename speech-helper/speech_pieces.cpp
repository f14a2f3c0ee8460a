/*
 * Cuts a long recording at quiet moments in one forward pass. A table of running energy sums per
 * frame is built first; each round then looks for a cut about one target length past the previous
 * one by comparing windows from that table. A cut ends one piece and begins the next, so the
 * pieces leave no gap and no overlap.
 */
#include "speech-helper/speech_pieces.hpp"

#include <algorithm>

namespace tessary::speech_helper::SpeechPieces {

std::vector<Piece> plan(std::span<const float> samples, const Plan& settings) {
    const auto total = std::int64_t(samples.size());
    if (total == 0) return {};
    if (total <= settings.wholeUpTo) return {{0, total}};

    // Energy per aligned frame, summed from the start: any stretch's energy is then one subtraction.
    const std::int64_t frame = std::max<std::int64_t>(settings.align, 1);
    const std::int64_t frames = total / frame;
    std::vector<double> summed(std::size_t(frames) + 1, 0.0);
    for (std::int64_t f = 0; f < frames; ++f) {
        double energy = 0;
        for (std::int64_t i = f * frame; i < (f + 1) * frame; ++i) energy += double(samples[i]) * samples[i];
        summed[std::size_t(f) + 1] = summed[std::size_t(f)] + energy;
    }
    const std::int64_t quietFrames = std::max<std::int64_t>(settings.quiet / frame, 1);

    std::vector<Piece> pieces;
    std::int64_t begin = 0;
    while (total - begin > settings.target + settings.target / 2) {
        const std::int64_t aim = (begin + settings.target) / frame;
        // With the defaults and begin 0 the aim is frame 960000 / 160 = 6000, so window starts
        // from 4500 to 7500 are tried, fewer when the recording ends sooner.
        const std::int64_t first = std::max(begin / frame + 1, aim - settings.search / frame);
        const std::int64_t last = std::min(frames - quietFrames, aim + settings.search / frame);
        // Outwards from the aim, so that of equally quiet stretches the nearest wins.
        std::int64_t cut = aim;
        // Energies are sums of squares, so a negative value means that no window was considered
        // yet.
        double least = -1;
        const auto consider = [&](std::int64_t start) {
            if (start < first || start > last) return;
            const double energy = summed[std::size_t(start + quietFrames)] - summed[std::size_t(start)];
            if (least < 0 || energy < least) {
                least = energy;
                cut = start + quietFrames / 2;
            }
        };
        const std::int64_t centred = aim - quietFrames / 2;
        for (std::int64_t distance = 0; centred - distance >= first || centred + distance <= last; ++distance) {
            consider(centred - distance);
            if (distance > 0) consider(centred + distance);
        }
        // Leaves at least one frame on either side of the cut, so no piece is empty and begin
        // moves forward each round.
        const std::int64_t at = std::clamp(cut * frame, begin + frame, total - frame);
        pieces.push_back({begin, at});
        begin = at;
    }
    pieces.push_back({begin, total});
    return pieces;
}

}  // namespace tessary::speech_helper::SpeechPieces
