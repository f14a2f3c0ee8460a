#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app {

// The transcript as one immutable text: every laid-out unit (word, pause, cut passage, other block) occupies a
// run of characters, neighbours of one clip are separated by a space and clips by a line feed. Every mapping
// between a caret position, a unit and a timeline time goes through these queries. Positions are UTF-16 offsets.
class TranscriptDocument {
public:
    enum class Kind : std::uint8_t { word, pause, deleted, block };

    // One unit of input: `text` is used for words only; times are timeline seconds.
    struct Unit {
        Kind kind = Kind::word;
        std::u16string text;
        double start = 0;
        double end = 0;
        std::string segmentId;
    };

    // The characters one unit occupies; `end` is never less than `start`.
    struct Run {
        int item = 0;
        Kind kind = Kind::word;
        TextRange range;
        double start = 0;
        double end = 0;
        std::string segmentId;
        friend bool operator==(const Run&, const Run&) = default;
    };

    // The runs a character range touches: wholly (or all of a word's letters) and partly.
    struct Coverage {
        std::vector<int> covered;
        std::vector<int> partlyCovered;
        friend bool operator==(const Coverage&, const Coverage&) = default;
    };

    TranscriptDocument() = default;
    explicit TranscriptDocument(std::vector<Unit> units);

    // Makes a document unit by unit, as the constructor from the same units would, without holding the units
    // first: a long transcript's document is then the only copy of its text made.
    class Builder {
    public:
        // Room for `runs` units and `characters` UTF-16 code units of text, separators included; more may follow.
        // The runs go into `room`'s memory, emptied first.
        Builder(std::size_t runs, std::size_t characters, std::vector<Run> room = {});
        void add(Kind kind, std::u16string_view text, double start, double end, std::string_view segmentId);
        [[nodiscard]] TranscriptDocument finish() &&;

    private:
        std::vector<Run> m_runs;
        std::u16string m_string;
    };

    // The document of no units, made once and shared.
    [[nodiscard]] static const TranscriptDocument& empty();

    // Puts one word run of `text` in place of runs first…last (neighbours in one clip); later runs move along and
    // keep their order. Costs one pass over the run positions, where building the document again measures and
    // copies every unit.
    void replaceRuns(int first, int last, std::u16string_view text, double start, double end);
    // Puts `units` in place of the `count` runs from `first` (any kinds and clips; either side may be empty), as
    // building the document from the whole new list of units would give; later runs move along.
    void replaceUnits(int first, int count, std::vector<Unit> units);
    // Gives every run its new times (start, end), one pair a run, in order; the text stays.
    void setTimes(const std::vector<std::pair<double, double>>& times);

    [[nodiscard]] const std::u16string& string() const { return m_string; }
    [[nodiscard]] int length() const { return static_cast<int>(m_string.size()); }
    [[nodiscard]] const std::vector<Run>& runs() const { return m_runs; }
    // Runs that are not cut and last a positive time, in order.
    [[nodiscard]] const std::vector<int>& timedStops() const { return m_timedStops; }

    // The run holding the index; a run's end (the separator after it) belongs to it. None outside every run.
    [[nodiscard]] std::optional<int> runIndex(int index) const;
    // The nearest caret position not inside a cut passage: forward first, then backward, else 0.
    [[nodiscard]] int validCaret(int index) const;
    // The timeline time at a caret, interpolated inside its run.
    [[nodiscard]] double time(int index) const;
    // The caret position of a timeline time: the start of the timed run ending after it, else the text's end.
    [[nodiscard]] int index(double time) const;
    // The timed run playing at a time (start <= time < end).
    [[nodiscard]] std::optional<int> timedRunIndex(double time) const;
    // One composed character away, skipping cut passages (their edges allowed when asked); none at an end.
    [[nodiscard]] std::optional<int> nextCaret(int index, bool forward, bool allowDeletedEdges) const;
    // One character, or one whole placeholder, away.
    [[nodiscard]] std::optional<int> caretStep(int index, bool forward) const;
    // The next run end forward or the previous run start backward, counting cut passages when asked.
    [[nodiscard]] std::optional<int> wordBoundary(int index, bool forward, bool includeDeleted) const;
    // The runs a character range covers and partly covers, in order; a range of no length covers nothing.
    [[nodiscard]] Coverage runIndices(TextRange range) const;
    // The sentence around an index, inside one clip, trimmed to its words.
    [[nodiscard]] std::optional<TextRange> sentenceRange(int index) const;
    // The words of a range as plain text: the selected part of each word, clips on their own lines.
    [[nodiscard]] std::u16string plainText(TextRange range) const;

    // The composed character boundaries around an index, as the caret moves by them.
    [[nodiscard]] int composedEnd(int index) const;
    [[nodiscard]] int composedStart(int index) const;
    [[nodiscard]] std::u16string_view text(TextRange range) const;

    friend bool operator==(const TranscriptDocument&, const TranscriptDocument&) = default;

private:
    [[nodiscard]] std::optional<int> lastRunAtOrBefore(int index) const;
    [[nodiscard]] bool selectionCovers(const Run& run, TextRange range) const;
    [[nodiscard]] bool endsSentence(const Run& run) const;
    void findTimedStops();

    std::u16string m_string;
    std::vector<Run> m_runs;
    std::vector<int> m_timedStops;
};

}  // namespace tessary::app
