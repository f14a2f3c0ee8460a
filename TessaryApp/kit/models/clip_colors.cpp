/*
 * Gives timeline clips their colours in two steps that callers join. First a pass over the clips
 * yields a number per clip id, then the colour functions turn a number and an appearance into a
 * row of one fixed palette. No state is kept between calls, so automatic numbers depend on the
 * clip list passed in.
 */
#include "TessaryApp/kit/models/clip_colors.hpp"

#include <array>

namespace tessary::app {

namespace {

struct PaletteEntry {
    ClipColor fillLight, fillDark, strokeLight, strokeDark;
};

constexpr std::array<PaletteEntry, 8> kPalette{{
    {{0.775, 0.877, 0.983}, {0.182, 0.322, 0.474}, {0.383, 0.565, 0.720}, {0.418, 0.599, 0.821}},
    {{0.968, 0.805, 0.612}, {0.504, 0.361, 0.194}, {0.679, 0.477, 0.176}, {0.842, 0.631, 0.394}},
    {{0.801, 0.739, 0.913}, {0.348, 0.252, 0.456}, {0.495, 0.414, 0.670}, {0.648, 0.506, 0.801}},
    {{0.628, 0.851, 0.852}, {0.137, 0.407, 0.418}, {0.099, 0.551, 0.557}, {0.345, 0.704, 0.720}},
    {{0.941, 0.721, 0.766}, {0.500, 0.259, 0.311}, {0.687, 0.369, 0.450}, {0.856, 0.507, 0.578}},
    {{0.746, 0.735, 0.506}, {0.451, 0.434, 0.240}, {0.423, 0.435, 0.049}, {0.750, 0.723, 0.448}},
    {{0.644, 0.684, 0.752}, {0.233, 0.271, 0.328}, {0.317, 0.384, 0.481}, {0.488, 0.540, 0.624}},
    {{0.944, 0.639, 0.546}, {0.568, 0.292, 0.222}, {0.691, 0.276, 0.163}, {0.943, 0.541, 0.437}},
}};

// The mask keeps any index inside the eight rows, negatives included: 9 gives row 1 and -1 gives
// row 7. It equals modulo 8 only because the row count is a power of two.
const PaletteEntry& entry(std::int64_t index) { return kPalette[static_cast<std::size_t>(index & 7)]; }

}  // namespace

std::map<std::string, std::int64_t> clipColorIndices(const std::vector<model::RenderClip>& clips) {
    std::map<std::string, std::int64_t> indices;
    std::map<std::string, std::int64_t> automatic;
    for (const model::RenderClip& clip : clips) {
        if (clip.colorIndex) {
            indices[clip.id] = *clip.colorIndex;
            continue;
        }
        // The size is read before the insertion, so the first asset gets 0 and the next new one 1.
        // A repeated asset keeps its first number.
        const auto [found, added] = automatic.try_emplace(clip.assetId, static_cast<std::int64_t>(automatic.size()));
        indices[clip.id] = found->second;
    }
    return indices;
}

ClipColor clip_fill_color(std::int64_t index, bool dark) {
    return dark ? entry(index).fillDark : entry(index).fillLight;
}

ClipColor clip_stroke_color(std::int64_t index, bool dark) {
    return dark ? entry(index).strokeDark : entry(index).strokeLight;
}

}  // namespace tessary::app
