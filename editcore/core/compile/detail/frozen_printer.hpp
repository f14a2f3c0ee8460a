#pragma once

// The printer of frozen clips' words and elements, used by the render plan's writer and nothing else.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/compile/detail/plan_members.hpp"
#include "editcore/core/compile/frozen_units.hpp"
#include "editcore/core/compile/printed_runs.hpp"
#include "editcore/core/compile/render_plan.hpp"

namespace tessary::codec {

// Writes the words or elements of frozen clips straight from their packed form, as write_members_replacing writes
// their records: each text from where the clip holds it, each time where the plan places it through one PlacedTimes. A
// long plan is mostly such units, so this is most of an answer's text. One printer serves a list's clips one after
// another.
class FrozenPrinter {
public:
    // Prints the units of `frozen` placed as `piece` says from now on; where each unit's "timeline" value lies in
    // `out` goes to `holes` when given (its first byte and the one past it).
    void start_clip(const compile::FrozenUnits& frozen, const compile::PlanPiece& piece,
                    std::vector<std::size_t>* holes = nullptr) {
        frozen.list_texts(m_texts);
        start_run(piece, holes);
    }

    // Moves runs placed as `piece` says from now on (move_run needs none of the clip's texts); the "timeline"
    // values move_run prints go to `values` too when given, one after another.
    void start_run(const compile::PlanPiece& piece, std::vector<std::size_t>* holes, std::string* values = nullptr) {
        m_holes = holes;
        m_values = values;
        m_times.start_run(piece.start, !(piece.start == piece.units->origin()));
    }

    void word(std::string& out, const compile::FrozenFields& fields) {
        static_assert(sorted_keys_are<compile::ProjectedWord>(
            std::to_array<std::string_view>({"atomIds", "id", "kind", "occurrenceId", "partial", "segmentId", "source",
                                             "text", "timeline", "transcriptId"})));
        const std::size_t before = out.size();
        json::append_at_most(out, most(fields), [&](char* at) {
            char* const first = at;
            at = put_shared_start(at, fields, codec::Words<timeline::AtomKind>::words.at(fields.kind), R"({"atomIds":)",
                                  R"(,"id":)");
            at = put_shared_end(at, fields, R"(,"segmentId":)");
            note_hole(before, first);
            return put(at, "}");
        });
    }

    // Appends `run`, the units of the clip started as they were printed placed elsewhere, each "timeline" value
    // (between `holes`, offsets into the run) printed anew where the piece places the unit's own `timelines`. A
    // unit whose own time is that of a unit of `twin` (this clip's elements, moved by the same piece into the text
    // printed now) takes the value noted there. The run goes in through one reservation of room.
    // The run is made in room of the printer's own, which stays in the cache from one run to the next, and then
    // copied to `out` past the caches as its check is taken; the check is returned.
    // `ahead`, the earlier bytes the next run is made from, is asked of memory a part with each unit: it is then in
    // the cache when that run's check reads it, its reads from memory made while this run's times are printed.
    std::uint64_t move_run(std::string& out, std::string_view run, const std::vector<std::uint32_t>& holes,
                           const std::vector<time::TimeRange>& timelines, const compile::PrintedRun* twin = nullptr,
                           std::string_view ahead = {}) {
        const std::size_t base = out.size();
        const std::size_t most = run.size() + timelines.size() * PlacedTimes::kMostRangeText;
        m_moved.clear();
        json::append_at_most(m_moved, most, [&](char* at) {
            const char* const first = at;
            std::size_t from = 0;
            TwinValues values(twin);
            std::size_t fetched = 0;  // bytes of `ahead` asked for, a line at a time
            const std::size_t per_unit = timelines.empty() ? 0 : ahead.size() / timelines.size() + kLine;
            for (std::size_t unit = 0; unit < timelines.size(); ++unit) {
                for (const std::size_t end = std::min(ahead.size(), fetched + per_unit); fetched < end;
                     fetched += kLine)
                    __builtin_prefetch(ahead.data() + fetched);
                at = put(at, run.substr(from, holes[2 * unit] - from));
                char* const hole = at;
                const std::string_view printed = values.of(timelines[unit]);
                at = printed.empty() ? m_times.put_range(at, timelines[unit]) : put(at, printed);
                if (m_values != nullptr) m_values->append(hole, static_cast<std::size_t>(at - hole));
                if (m_holes != nullptr) {
                    m_holes->push_back(base + static_cast<std::size_t>(hole - first));
                    m_holes->push_back(base + static_cast<std::size_t>(at - first));
                }
                from = holes[2 * unit + 1];
            }
            return put(at, run.substr(from));
        });
        return compile::append_checked(out, m_moved);
    }

    void element(std::string& out, const compile::FrozenFields& fields) {
        static_assert(sorted_keys_are<compile::TranscriptElement>(std::to_array<std::string_view>(
            {"atomIds", "cutId", "id", "kind", "occurrenceId", "partial", "pauseBounds", "segmentId", "sentenceId",
             "source", "text", "timeline", "transcriptId"})));
        const std::size_t before = out.size();
        json::append_at_most(out, most(fields), [&](char* at) {
            char* const first = at;
            at = put(at, R"({"atomIds":)");
            at = put_atoms(at, fields);
            if (fields.cut_id) {
                at = put(at, R"(,"cutId":)");
                at = put_text(at, *fields.cut_id);
            }
            at = put_shared_start(at, fields, codec::Words<compile::ElementKind>::words.at(fields.kind), "",
                                  R"(,"id":)");
            if (fields.pause_bounds) {
                at = put(at, R"(,"pauseBounds":)");
                at = put_range(at, *fields.pause_bounds);
            }
            at = put_shared_end(at, fields, R"(,"segmentId":)", fields.sentence_id);
            note_hole(before, first);
            return put(at, "}");
        });
    }

private:
    // The longest text of a unit: its texts, six times, and their keys and punctuation.
    [[nodiscard]] std::size_t most(const compile::FrozenFields& fields) const {
        std::size_t size = 384 + 6 * kMostMembersText<time::MediaTime> + most(fields.id) + most(fields.occurrence_id) +
                           most(fields.segment_id) + most(fields.transcript_id) + most(fields.text) +
                           most(fields.sentence_id) + (fields.cut_id ? most(*fields.cut_id) : 0);
        for (const std::uint32_t atom : fields.atom_ids) size += most(atom) + 1;
        return size;
    }
    // The longest JSON string of a text: every byte escaped, and the quotation marks.
    [[nodiscard]] std::size_t most(std::uint32_t text) const { return 6 * m_texts[text].size() + 2; }

    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    char* put_text(char* at, std::uint32_t number) const {
        const compile::FrozenText& text = m_texts[number];
        if (text.digest.empty()) return json::put_string(at, text.bytes);
        // A derived id is a word, a dash and hex digits: nothing in it is escaped.
        *at++ = '"';
        at = text.put_derived_id(at);
        *at++ = '"';
        return at;
    }
    char* put_atoms(char* at, const compile::FrozenFields& fields) const {
        *at++ = '[';
        for (std::size_t i = 0; i < fields.atom_ids.size(); ++i) {
            if (i > 0) *at++ = ',';
            at = put_text(at, fields.atom_ids[i]);
        }
        *at++ = ']';
        return at;
    }
    // "atomIds" (where `start` opens the object with it), "id", "kind", "occurrenceId" and "partial".
    char* put_shared_start(char* at, const compile::FrozenFields& fields, std::string_view kind, std::string_view start,
                           std::string_view id) {
        if (!start.empty()) {
            at = put(at, start);
            at = put_atoms(at, fields);
        }
        at = put(at, id);
        at = put_text(at, fields.id);
        at = put(at, R"(,"kind":")");
        at = put(at, kind);
        at = put(at, R"(","occurrenceId":)");
        at = put_text(at, fields.occurrence_id);
        return put(at, fields.partial ? R"(,"partial":true)" : R"(,"partial":false)");
    }
    // "segmentId", an element's "sentenceId", "source", "text", "timeline" and "transcriptId".
    char* put_shared_end(char* at, const compile::FrozenFields& fields, std::string_view segment,
                         std::optional<std::uint32_t> sentence = std::nullopt) {
        at = put(at, segment);
        at = put_text(at, fields.segment_id);
        if (sentence) {
            at = put(at, R"(,"sentenceId":)");
            at = put_text(at, *sentence);
        }
        at = put(at, R"(,"source":)");
        at = put_range(at, fields.source);
        at = put(at, R"(,"text":)");
        at = put_text(at, fields.text);
        at = put(at, R"(,"timeline":)");
        m_hole_begin = at;
        at = m_times.put_range(at, fields.timeline);
        m_hole_end = at;
        at = put(at, R"(,"transcriptId":)");
        return put_text(at, fields.transcript_id);
    }
    static char* put_range(char* at, const time::TimeRange& range) {
        // As the range's own table writes it: "end" sorts before "start".
        static_assert(sorted_keys_are<time::TimeRange>(std::to_array<std::string_view>({"end", "start"})));
        at = put(at, R"({"end":)");
        at = put_members<Order::sorted>(at, range.end);
        at = put(at, R"(,"start":)");
        at = put_members<Order::sorted>(at, range.start);
        return put(at, "}");
    }

    // A cache line.
    static constexpr std::size_t kLine = 64;

    // The "timeline" values a twin run noted, looked for in order: a clip's words are its elements less its pauses.
    class TwinValues {
    public:
        explicit TwinValues(const compile::PrintedRun* twin) : m_twin(twin) {}

        // The value of the twin's next unit whose own time is `own`; empty when there is none.
        std::string_view of(const time::TimeRange& own) {
            if (m_twin == nullptr) return {};
            const std::vector<time::TimeRange>& times = *m_twin->own_times;
            while (m_next < times.size() && times[m_next] != own) skip();
            if (m_next == times.size()) return {};
            const std::size_t size = m_twin->holes[2 * m_next + 1] - m_twin->holes[2 * m_next];
            const std::string_view value = std::string_view(m_twin->values).substr(m_at, size);
            skip();
            return value;
        }

    private:
        void skip() {
            m_at += m_twin->holes[2 * m_next + 1] - m_twin->holes[2 * m_next];
            ++m_next;
        }

        const compile::PrintedRun* m_twin;
        std::size_t m_next = 0;
        std::size_t m_at = 0;  // in the twin's values, where its unit `m_next` starts
    };

    // Notes the "timeline" value just put in a unit whose text starts at `first`, `before` bytes into `out`.
    void note_hole(std::size_t before, const char* first) {
        if (m_holes == nullptr) return;
        m_holes->push_back(before + static_cast<std::size_t>(m_hole_begin - first));
        m_holes->push_back(before + static_cast<std::size_t>(m_hole_end - first));
    }

    std::vector<std::size_t>* m_holes = nullptr;
    std::string* m_values = nullptr;
    const char* m_hole_begin = nullptr;
    const char* m_hole_end = nullptr;
    PlacedTimes m_times;                       // the piece's "timeline" values
    std::vector<compile::FrozenText> m_texts;  // the clip's
    std::string m_moved;                       // the run move_run makes
};

}  // namespace tessary::codec
