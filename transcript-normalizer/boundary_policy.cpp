#include "transcript-normalizer/boundary_policy.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/text/unicode.hpp"
#include "transcript-normalizer/stream_time.hpp"

namespace tessary::speech {
namespace {

// A timed word: its text and where it lies in source time (start <= end). `number` is its position among
// the recognised words, counted from 1, for diagnostics.
struct PlacedWord {
    std::string text;
    Ticks start = 0;
    Ticks end = 0;
    std::size_t number = 0;
};

// The text of a word atom: none when nothing is left of it.
[[nodiscard]] Result<std::optional<std::string>> atom_text(std::string_view recognised, std::size_t number) {
    std::string text(recognised);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty()) return std::optional<std::string>{};
    if (trimmed.size() > kMaxAtomTextBytes) {
        return refuse(kInvalidInput, "word " + std::to_string(number) + ": text longer than 4096 bytes");
    }
    if (trimmed.size() == text.size()) return std::optional<std::string>{std::move(text)};
    return std::optional<std::string>{std::string(trimmed)};
}

// "w12", "p3": the kind's letter and the atom's number among its kind.
[[nodiscard]] std::string atom_id(char kind, std::size_t number) {
    std::string id(1, kind);
    id += std::to_string(number);
    return id;
}

// The word's source times, or why it has none.
[[nodiscard]] std::expected<std::pair<Ticks, Ticks>, const char*> place(const SpeechAudioMap& map,
                                                                        const SourceGrid& grid,
                                                                        const RecognisedWord& word,
                                                                        const std::optional<Ticks>& previous_end) {
    if (!word.start || !word.end) return std::unexpected("a time is not a number");
    if (*word.start > *word.end) return std::unexpected("start after end");
    const auto start_position = stream_position(map, *word.start);
    const auto end_position = stream_position(map, *word.end);
    if (!start_position || !end_position) return std::unexpected("outside the audio map");
    const auto start = grid.source_ticks(*start_position, WordEdge::start);
    const auto end = grid.source_ticks(*end_position, WordEdge::end);
    if (!start || !end) return std::unexpected("outside the audio map");
    if (*start > *end) return std::unexpected("inside inserted silence");
    if (previous_end && *start < *previous_end) return std::unexpected("overlaps the word before it");
    return std::pair{*start, *end};
}

class Tiler {
public:
    Tiler(const NormalizerInput& input, const SourceGrid& grid, UntimedWords untimed)
        : m_input(input),
          m_grid(grid),
          m_untimed(untimed),
          m_pause_gap(grid.ticks(kPauseGap)),
          m_edge_allowance(grid.ticks(kEdgeAllowance)) {}

    [[nodiscard]] Result<TiledAtoms> run() {
        std::vector<PlacedWord> placed = TRY(place_words());
        placed = TRY(make_room_for_empty_words(std::move(placed)));
        TRY_VOID(make_atoms(std::move(placed)));
        if (m_result.atoms.size() > kMaxAtoms) {
            return refuse(kTranscriptTooLarge, std::to_string(m_result.atoms.size()) + " atoms, at most 100000");
        }
        return std::move(m_result);
    }

private:
    // Refuses the answer for an untimed word, or counts the word out.
    [[nodiscard]] Result<void> untimed(std::size_t number, std::string_view why) {
        if (m_untimed == UntimedWords::refuse) {
            return refuse(kInvalidTiming, "word " + std::to_string(number) + ": " + std::string(why));
        }
        ++m_result.omitted_untimed_words;
        return {};
    }

    [[nodiscard]] Result<std::vector<PlacedWord>> place_words() {
        std::vector<PlacedWord> placed;
        placed.reserve(m_input.words.size());
        std::size_t number = 0;
        for (const RecognisedWord& word : m_input.words) {
            ++number;
            std::optional<std::string> text = TRY(atom_text(word.text, number));
            if (!text) continue;
            const std::optional<Ticks> previous_end =
                placed.empty() ? std::nullopt : std::optional<Ticks>(placed.back().end);
            auto times = place(m_input.audio_map, m_grid, word, previous_end);
            if (!times) {
                TRY_VOID(untimed(number, times.error()));
                continue;
            }
            placed.push_back(PlacedWord{std::move(*text), times->first, times->second, number});
        }
        return placed;
    }

    // A word of no length that touches both neighbours (or the ends of the mapped audio) would stay empty
    // (two words the recogniser starts at one instant). It takes the least length the grid allows from the
    // words after it, or else from those before it: so every word is kept, in order, and the words it moves
    // keep any length they had. Only a word for which neither side has room is untimed.
    [[nodiscard]] Result<std::vector<PlacedWord>> make_room_for_empty_words(std::vector<PlacedWord> placed) {
        for (std::size_t i = 0; i < placed.size();) {
            if (!has_no_room(placed, i) || borrow_after(placed, i) || borrow_before(placed, i)) {
                ++i;
                continue;
            }
            TRY_VOID(untimed(placed[i].number, "no length and no room beside it"));
            placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return placed;
    }

    [[nodiscard]] bool has_no_room(const std::vector<PlacedWord>& placed, std::size_t i) const {
        const PlacedWord& word = placed[i];
        if (word.start != word.end) return false;
        const Ticks before = i == 0 ? m_grid.audio_start() : placed[i - 1].end;
        const Ticks after = i + 1 == placed.size() ? m_grid.audio_end() : placed[i + 1].start;
        return before == word.start && after == word.end;
    }

    // Two ticks: the grid's finest step that keeps every time even, so midpoints stay whole.
    static constexpr Ticks kLeast = 2;

    // Lengthens the word by pushing the words after it later, each keeping its length but never ending
    // before its start; fails (changing nothing) when that would pass the end of the audio.
    [[nodiscard]] bool borrow_after(std::vector<PlacedWord>& placed, std::size_t i) const {
        std::vector<PlacedWord> moved(placed.begin() + static_cast<std::ptrdiff_t>(i), placed.end());
        moved.front().end += kLeast;
        for (std::size_t j = 1; j < moved.size() && moved[j].start < moved[j - 1].end; ++j) {
            const bool had_length = moved[j].end > moved[j].start;
            moved[j].start = moved[j - 1].end;
            moved[j].end = std::max(moved[j].end, moved[j].start + (had_length ? kLeast : 0));
        }
        if (moved.back().end > m_grid.audio_end()) return false;
        std::copy(moved.begin(), moved.end(), placed.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }

    // The same towards the start: the word and those before it move earlier.
    [[nodiscard]] bool borrow_before(std::vector<PlacedWord>& placed, std::size_t i) const {
        std::vector<PlacedWord> moved(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        moved.back().start -= kLeast;
        for (std::size_t j = moved.size() - 1; j-- > 0 && moved[j].end > moved[j + 1].start;) {
            const bool had_length = moved[j].end > moved[j].start;
            moved[j].end = moved[j + 1].start;
            moved[j].start = std::min(moved[j].start, moved[j].end - (had_length ? kLeast : 0));
        }
        if (moved.front().start < m_grid.audio_start()) return false;
        std::copy(moved.begin(), moved.end(), placed.begin());
        return true;
    }

    [[nodiscard]] Result<void> make_atoms(std::vector<PlacedWord> words) {
        if (words.empty()) return {};
        m_result.atoms.reserve(words.size() * 5 / 4);
        const PlacedWord& first = words.front();
        Ticks start = first.start - std::min(m_edge_allowance, first.start - m_grid.audio_start());
        for (std::size_t i = 0; i < words.size(); ++i) {
            PlacedWord& word = words[i];
            Ticks end = 0;
            Ticks next_start = 0;
            bool pause = false;
            if (i + 1 == words.size()) {
                end = word.end + std::min(m_edge_allowance, m_grid.audio_end() - word.end);
            } else if (const Ticks following = words[i + 1].start; following - word.end >= m_pause_gap) {
                end = word.end + m_edge_allowance;
                next_start = following - m_edge_allowance;
                pause = true;
            } else {
                // Every time before this step is an even number of ticks, so the midpoint is whole.
                end = (word.end + following) / 2;
                next_start = end;
            }
            const time::TimeRange range = TRY(exact_range(start, end, word.number));
            m_result.atoms.push_back(
                timeline::Atom{atom_id('w', ++m_words), std::move(word.text), range, timeline::AtomKind::word});
            if (pause) {
                const time::TimeRange pause_range = TRY(exact_range(end, next_start, word.number));
                m_result.atoms.push_back(
                    timeline::Atom{atom_id('p', ++m_pauses), "", pause_range, timeline::AtomKind::pause});
            }
            start = next_start;
        }
        return {};
    }

    // An atom's range as exact times. A time beyond the safe-integer range of exact time (only a source
    // timescale of some billions, hours into the source) leaves the word without a usable time.
    [[nodiscard]] Result<time::TimeRange> exact_range(Ticks start, Ticks end, std::size_t number) const {
        const auto start_time = m_grid.time(start);
        const auto end_time = m_grid.time(end);
        if (!start_time || !end_time) {
            return refuse(kInvalidTiming, "word " + std::to_string(number) + ": time beyond exact range");
        }
        return time::TimeRange{*start_time, *end_time};
    }

    const NormalizerInput& m_input;
    const SourceGrid& m_grid;
    UntimedWords m_untimed;
    Ticks m_pause_gap;
    Ticks m_edge_allowance;
    TiledAtoms m_result;
    std::size_t m_words = 0;
    std::size_t m_pauses = 0;
};

}  // namespace

Result<TiledAtoms> tile_words(const NormalizerInput& input, UntimedWords untimed) {
    const SourceGrid grid = TRY(SourceGrid::create(input.audio_map));
    return Tiler(input, grid, untimed).run();
}

}  // namespace tessary::speech
