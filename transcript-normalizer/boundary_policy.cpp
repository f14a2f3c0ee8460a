#include "transcript-normalizer/boundary_policy.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/text/unicode.hpp"
#include "transcript-normalizer/stream_time.hpp"

namespace tessary::speech {
namespace {

using time::MediaTime;

// A timed word: its text and where it lies in source time (start <= end). `number` is its position among
// the recognised words, counted from 1, for diagnostics.
struct PlacedWord {
    std::string text;
    MediaTime start;
    MediaTime end;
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
    return std::optional<std::string>{std::string(trimmed)};
}

// The word's source times, or why it has none.
[[nodiscard]] std::expected<std::pair<MediaTime, MediaTime>, std::string> place(
    const SpeechAudioMap& map, const RecognisedWord& word, const std::optional<MediaTime>& previous_end) {
    if (!word.start || !word.end) return std::unexpected("a time is not a number");
    if (*word.start > *word.end) return std::unexpected("start after end");
    const auto start_position = stream_position(map, *word.start);
    const auto end_position = stream_position(map, *word.end);
    if (!start_position || !end_position) return std::unexpected("outside the audio map");
    const auto start = source_time(map, *start_position, WordEdge::start);
    const auto end = source_time(map, *end_position, WordEdge::end);
    if (!start || !end) return std::unexpected("outside the audio map");
    if (*start > *end) return std::unexpected("inside inserted silence");
    if (previous_end && *start < *previous_end) return std::unexpected("overlaps the word before it");
    return std::pair{*start, *end};
}

// Exact time arithmetic of the tiling; a result beyond the exact range leaves the word without a usable
// time.
[[nodiscard]] Result<MediaTime> exact(tessary::Result<MediaTime> time, std::size_t number) {
    if (!time) return refuse(kInvalidTiming, "word " + std::to_string(number) + ": " + time.error().message);
    return *time;
}

class Tiler {
public:
    Tiler(const NormalizerInput& input, UntimedWords untimed) : m_input(input), m_untimed(untimed) {}

    [[nodiscard]] Result<TiledAtoms> run() {
        std::vector<PlacedWord> placed = TRY(place_words());
        placed = TRY(drop_words_without_room(std::move(placed)));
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
            const std::optional<MediaTime> previous_end =
                placed.empty() ? std::nullopt : std::optional<MediaTime>(placed.back().end);
            auto times = place(m_input.audio_map, word, previous_end);
            if (!times) {
                TRY_VOID(untimed(number, times.error()));
                continue;
            }
            placed.push_back(PlacedWord{std::move(*text), times->first, times->second, number});
        }
        return placed;
    }

    // A word of no length that touches both neighbours (or the ends of the mapped audio) would stay empty.
    // Dropping it leaves its neighbours touching, so the rooms of the others do not change.
    [[nodiscard]] Result<std::vector<PlacedWord>> drop_words_without_room(std::vector<PlacedWord> placed) {
        if (placed.empty()) return placed;
        std::vector<PlacedWord> kept;
        kept.reserve(placed.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const PlacedWord& word = placed[i];
            if (word.start == word.end) {
                const MediaTime before = i == 0 ? audio_start() : placed[i - 1].end;
                const MediaTime after = i + 1 == placed.size() ? audio_end() : placed[i + 1].start;
                if (before == word.start && after == word.end) {
                    TRY_VOID(untimed(word.number, "no length and no room beside it"));
                    continue;
                }
            }
            kept.push_back(std::move(placed[i]));
        }
        return kept;
    }

    [[nodiscard]] Result<void> make_atoms(std::vector<PlacedWord> words) {
        if (words.empty()) return {};
        m_result.atoms.reserve(words.size() * 5 / 4);
        const PlacedWord& first = words.front();
        const MediaTime lead = TRY(exact(MediaTime::sub(first.start, audio_start()), first.number));
        MediaTime start = TRY(exact(MediaTime::sub(first.start, std::min(kEdgeAllowance, lead)), first.number));
        for (std::size_t i = 0; i < words.size(); ++i) {
            PlacedWord& word = words[i];
            MediaTime end;
            MediaTime next_start;
            std::optional<time::TimeRange> pause;
            if (i + 1 == words.size()) {
                const MediaTime room = TRY(exact(MediaTime::sub(audio_end(), word.end), word.number));
                end = TRY(exact(MediaTime::add(word.end, std::min(kEdgeAllowance, room)), word.number));
            } else {
                const MediaTime following = words[i + 1].start;
                const MediaTime gap = TRY(exact(MediaTime::sub(following, word.end), word.number));
                if (gap >= kPauseGap) {
                    end = TRY(exact(MediaTime::add(word.end, kEdgeAllowance), word.number));
                    next_start = TRY(exact(MediaTime::sub(following, kEdgeAllowance), word.number));
                    pause = time::TimeRange{end, next_start};
                } else {
                    const MediaTime sum = TRY(exact(MediaTime::add(word.end, following), word.number));
                    end = TRY(exact(MediaTime::div(sum, 2), word.number));
                    next_start = end;
                }
            }
            m_result.atoms.push_back(timeline::Atom{
                "w" + std::to_string(++m_words), std::move(word.text), {start, end}, timeline::AtomKind::word});
            if (pause) {
                m_result.atoms.push_back(
                    timeline::Atom{"p" + std::to_string(++m_pauses), "", *pause, timeline::AtomKind::pause});
            }
            start = next_start;
        }
        return {};
    }

    // The ends of the mapped audio; only asked while some word is placed, so the map has spans.
    [[nodiscard]] MediaTime audio_start() const { return m_input.audio_map.spans.front().source.start; }
    [[nodiscard]] MediaTime audio_end() const { return m_input.audio_map.spans.back().source.end; }

    const NormalizerInput& m_input;
    UntimedWords m_untimed;
    TiledAtoms m_result;
    std::size_t m_words = 0;
    std::size_t m_pauses = 0;
};

}  // namespace

Result<TiledAtoms> tile_words(const NormalizerInput& input, UntimedWords untimed) {
    return Tiler(input, untimed).run();
}

}  // namespace tessary::speech
