#pragma once

// Seeded random talks for the C interface's property tests: the draws and the generated projects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/project.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::timeline::testing {

// Fixed draws from a standard engine (the standard distributions differ between libraries).
class Draw {
public:
    explicit Draw(std::uint64_t seed) : m_engine(seed) {}
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(m_engine() % n); }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(below(static_cast<std::size_t>(high - low + 1)));
    }
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <class T, std::size_t N> const T& pick(const std::array<T, N>& items) { return items[below(N)]; }
    template <class T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::mt19937_64 m_engine;
};

inline constexpr std::array<std::string_view, 22> kWords = {
    "so",  "today", "we're",  "going",   "to",   "look",  "at",       "the",   "new",   "café",  "menu",
    "and", "it’s",  "really", "simple,", "okay", "naïve", "approach", "works", "Let's", "begin", "you"};
inline constexpr std::array<std::string_view, 7> kFillers = {"um", "uh", "erm", "Um,", "hmm", "like", "uhm"};
inline constexpr std::array<std::string_view, 4> kSentenceEnds = {"well.", "right?", "done!", "end."};

// 20 to 300 words (mostly up to 120) over 1 to 5 clips, fillers and sentence ends spread among them,
// pauses every few words (or none).
inline Project generate_talk(Draw& draw) {
    Project project = empty_project();
    project.revision = static_cast<std::uint64_t>(draw.between(0, 5));
    const auto clips = static_cast<std::size_t>(draw.between(1, 5));
    const auto words = static_cast<std::size_t>(draw.chance(70) ? draw.between(20, 120) : draw.between(121, 300));
    const auto words_per_pause = static_cast<std::size_t>(draw.chance(20) ? 0 : draw.between(4, 15));
    for (std::size_t c = 1; c <= clips; ++c) {
        const std::string number = std::to_string(c);
        std::vector<Atom> atoms;
        std::vector<std::int64_t> starts;
        std::int64_t ms = draw.between(100, 600);
        const std::size_t count = words / clips + (c <= words % clips ? 1 : 0);
        for (std::size_t w = 1; w <= count; ++w) {
            const std::string_view text = draw.chance(12)   ? draw.pick(kFillers)
                                          : draw.chance(15) ? draw.pick(kSentenceEnds)
                                                            : draw.pick(kWords);
            const std::int64_t length = draw.between(120, 700);
            atoms.push_back(
                word("w" + number + "_" + std::to_string(w), span(ms, ms + length, 1000), std::string(text)));
            starts.push_back(ms);
            ms += length;
            if (words_per_pause > 0 && w % words_per_pause == 0 && w < count) {
                const std::int64_t quiet = draw.between(300, 1500);
                atoms.push_back(pause("p" + number + "_" + std::to_string(w), span(ms, ms + quiet, 1000)));
                ms += quiet;
            } else {
                ms += draw.between(0, 80);
            }
        }
        const std::int64_t length = ms + draw.between(200, 900);
        project.assets.push_back(video_asset("a" + number, length / 1000 + 1));
        // Part of the recording: from the start of a word in its first half, or from inside it, and now and
        // then to the middle of its last word; a word cut by a clip edge plays in part.
        const bool from_word = starts.size() > 4 && draw.chance(25);
        const std::int64_t start = from_word ? starts[draw.below(starts.size() / 2)] + (draw.chance(50) ? 60 : 0) : 0;
        const std::int64_t end = starts.size() > 4 && draw.chance(15) ? starts.back() + 60 : length;
        project.main.push_back(clip("c" + number, "a" + number, span(start, end, 1000)));
        project.main.back().original_source = span(0, length, 1000);
        project.transcripts.push_back(transcript("t" + number, "a" + number, 1, std::move(atoms)));
    }
    // A second clip of the first recording, overlapping the first clip.
    if (draw.chance(20)) {
        const tessary::time::TimeRange recording = project.main.front().original_source;
        project.main.push_back(clip("c-again", "a1", {at(1), recording.end}));
        project.main.back().original_source = recording;
    }
    return project;
}

}  // namespace tessary::timeline::testing
