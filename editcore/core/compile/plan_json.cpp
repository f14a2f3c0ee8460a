#include "editcore/core/compile/plan_json.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/detail/plan_members.hpp"
#include "editcore/core/compile/frozen_units.hpp"

namespace tessary::codec {

using namespace compile;

// Writes the words or elements of frozen clips straight from their packed form, as write_members_replacing writes
// their records: each text from where the clip holds it, each time where the plan places it through one TimeShift. A
// long plan is mostly such units, so this is most of an answer's text. One printer serves a list's clips one after
// another.
class FrozenPrinter {
public:
    // Prints the units of `frozen` placed as `piece` says from now on; where each unit's "timeline" value lies in
    // `out` goes to `holes` when given (its first byte and the one past it).
    void start_clip(const FrozenUnits& frozen, const PlanPiece& piece, std::vector<std::size_t>* holes = nullptr) {
        frozen.list_texts(m_texts);
        start_run(piece, holes);
    }

    // Moves runs placed as `piece` says from now on (move_run needs none of the clip's texts); the "timeline"
    // values move_run prints go to `values` too when given, one after another.
    void start_run(const PlanPiece& piece, std::vector<std::size_t>* holes, std::string* values = nullptr) {
        m_piece = &piece;
        m_holes = holes;
        m_values = values;
    }

    void word(std::string& out, const FrozenFields& fields) {
        static_assert(sorted_keys_are<ProjectedWord>(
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
    void move_run(std::string& out, std::string_view run, const std::vector<std::uint32_t>& holes,
                  const std::vector<time::TimeRange>& timelines, const PrintedRun* twin = nullptr) {
        const std::size_t base = out.size();
        const std::size_t most = run.size() + timelines.size() * kMostRangeText;
        json::append_at_most(out, most, [&](char* at) {
            const char* const data = at - base;
            std::size_t from = 0;
            TwinValues values(twin);
            for (std::size_t unit = 0; unit < timelines.size(); ++unit) {
                at = put(at, run.substr(from, holes[2 * unit] - from));
                char* const hole = at;
                const std::string_view printed = values.of(timelines[unit]);
                at = printed.empty() ? put_range(at, m_piece->place(timelines[unit], m_shift)) : put(at, printed);
                if (m_values != nullptr) m_values->append(hole, static_cast<std::size_t>(at - hole));
                if (m_holes != nullptr) {
                    m_holes->push_back(static_cast<std::size_t>(hole - data));
                    m_holes->push_back(static_cast<std::size_t>(at - data));
                }
                from = holes[2 * unit + 1];
            }
            return put(at, run.substr(from));
        });
    }

    void element(std::string& out, const FrozenFields& fields) {
        static_assert(sorted_keys_are<TranscriptElement>(std::to_array<std::string_view>(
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
            at = put_shared_start(at, fields, codec::Words<ElementKind>::words.at(fields.kind), "", R"(,"id":)");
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
    [[nodiscard]] std::size_t most(const FrozenFields& fields) const {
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
        const FrozenText& text = m_texts[number];
        if (text.digest.empty()) return json::put_string(at, text.bytes);
        // A derived id is a word, a dash and hex digits: nothing in it is escaped.
        *at++ = '"';
        at = text.put_derived_id(at);
        *at++ = '"';
        return at;
    }
    char* put_atoms(char* at, const FrozenFields& fields) const {
        *at++ = '[';
        for (std::size_t i = 0; i < fields.atom_ids.size(); ++i) {
            if (i > 0) *at++ = ',';
            at = put_text(at, fields.atom_ids[i]);
        }
        *at++ = ']';
        return at;
    }
    // "atomIds" (where `start` opens the object with it), "id", "kind", "occurrenceId" and "partial".
    char* put_shared_start(char* at, const FrozenFields& fields, std::string_view kind, std::string_view start,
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
    char* put_shared_end(char* at, const FrozenFields& fields, std::string_view segment,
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
        at = put_range(at, m_piece->place(fields.timeline, m_shift));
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

    // The longest text of a range.
    static constexpr std::size_t kMostRangeText = 32 + 2 * kMostMembersText<time::MediaTime>;

    // The "timeline" values a twin run noted, looked for in order: a clip's words are its elements less its pauses.
    class TwinValues {
    public:
        explicit TwinValues(const PrintedRun* twin) : m_twin(twin) {}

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

        const PrintedRun* m_twin;
        std::size_t m_next = 0;
        std::size_t m_at = 0;  // in the twin's values, where its unit `m_next` starts
    };

    // Notes the "timeline" value just put in a unit whose text starts at `first`, `before` bytes into `out`.
    void note_hole(std::size_t before, const char* first) {
        if (m_holes == nullptr) return;
        m_holes->push_back(before + static_cast<std::size_t>(m_hole_begin - first));
        m_holes->push_back(before + static_cast<std::size_t>(m_hole_end - first));
    }

    const PlanPiece* m_piece = nullptr;
    std::vector<std::size_t>* m_holes = nullptr;
    std::string* m_values = nullptr;
    const char* m_hole_begin = nullptr;
    const char* m_hole_end = nullptr;
    time::TimeShift m_shift;
    std::vector<FrozenText> m_texts;  // the clip's
};

// The placed units of one kind, with the runs printing them may copy and note.
template <class Unit> struct PrintedUnits {
    PlanUnits<Unit> units;
    const RunReuse* reuse = nullptr;

    [[nodiscard]] bool empty() const { return units.empty(); }
};

namespace {

// The runs of one kind of unit among a text's runs: words and elements have them, spans none.
template <class Unit, class Runs> auto runs_of(Runs* runs) -> decltype(&runs->words) {
    if (runs == nullptr) return nullptr;
    if constexpr (std::is_same_v<Unit, ProjectedWord>) {
        return &runs->words;
    } else if constexpr (std::is_same_v<Unit, TranscriptElement>) {
        return &runs->elements;
    } else {
        return nullptr;
    }
}

// The earlier text's runs of one kind, found by the form and start of a piece.
class EarlierRuns {
public:
    EarlierRuns(const RunReuse* reuse, const std::vector<PrintedRun>* runs) {
        if (reuse == nullptr || runs == nullptr) return;
        m_text = reuse->earlier;
        m_by_form.reserve(runs->size());
        for (const PrintedRun& run : *runs) m_by_form.emplace(run.form, &run);
    }

    // The earlier run of the piece's form and its bytes, when they are as printed.
    [[nodiscard]] std::optional<std::pair<const PrintedRun*, std::string_view>> find(const PlanPiece& piece) const {
        const std::shared_ptr<const FrozenUnits>& form = piece.units->frozen_form();
        if (m_by_form.empty() || form == nullptr) return std::nullopt;
        const auto found = m_by_form.find(form.get());
        if (found == m_by_form.end()) return std::nullopt;
        const PrintedRun& run = *found->second;
        if (run.owner.owner_before(form) || form.owner_before(run.owner)) return std::nullopt;
        if (run.begin > m_text.size() || run.size > m_text.size() - run.begin) return std::nullopt;
        const std::string_view bytes = m_text.substr(run.begin, run.size);
        if (printed_run_check(bytes) != run.check) return std::nullopt;
        return std::pair{&run, bytes};
    }

private:
    std::string_view m_text;
    std::unordered_map<const FrozenUnits*, const PrintedRun*> m_by_form;
};

// The runs of one kind a text moved already, with the "timeline" values they noted, found by the form and start of a
// piece.
class TwinRuns {
public:
    TwinRuns() = default;
    explicit TwinRuns(const std::vector<PrintedRun>& runs) {
        m_by_form.reserve(runs.size());
        for (const PrintedRun& run : runs) {
            if (run.own_times != nullptr && run.holes.size() == 2 * run.own_times->size() && !run.values.empty())
                m_by_form.emplace(run.form, &run);
        }
    }

    // The run of the piece's form placed where the piece places it, with the own times of its units.
    [[nodiscard]] const PrintedRun* find(const PlanPiece& piece) const {
        if (m_by_form.empty()) return nullptr;
        const auto found = m_by_form.find(piece.units->frozen_form().get());
        return found != m_by_form.end() && found->second->start == piece.start ? found->second : nullptr;
    }

private:
    std::unordered_map<const FrozenUnits*, const PrintedRun*> m_by_form;
};

}  // namespace

// Placed units as the list of their records, each with its place in the plan as its "timeline". The words and
// elements of a piece made from a frozen form are written from that packed form (records made or not), so that
// printing a plan makes no records of the clips an edit left as they were; those an earlier text printed alike are
// copied from it.
template <class Unit> struct PlacedListForm {
    template <Order O> static void text(std::string& out, const PrintedUnits<Unit>& printed) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        const RunReuse* reuse = printed.reuse;
        std::vector<PrintedRun>* noted = runs_of<Unit>(reuse != nullptr ? reuse->printed : nullptr);
        if (noted != nullptr) noted->clear();
        const EarlierRuns earlier(reuse, runs_of<Unit>(reuse != nullptr ? reuse->earlier_runs : nullptr));
        const TwinRuns twins = twin_runs(reuse);
        json::ArrayWriter array(out);
        FrozenPrinter printer;
        std::vector<std::size_t> holes;
        // The elements' moved values are noted for the words printed after them.
        constexpr bool notes_values = std::is_same_v<Unit, TranscriptElement>;
        std::string values;
        for (const PlanPiece& piece : printed.units.pieces()) {
            const std::size_t count = count_of<Unit>(*piece.units);
            if (count == 0) continue;
            holes.clear();
            std::size_t begin = std::string::npos;
            const auto element = [&]() -> std::string& {
                std::string& at = array.element();
                if (begin == std::string::npos) begin = at.size();
                return at;
            };
            const auto found = earlier.find(piece);
            // Units made from a frozen form print alike from it, their records made or not.
            const FrozenUnits* frozen = piece.units->frozen_form().get();
            std::optional<std::uint64_t> check;
            std::shared_ptr<const std::vector<time::TimeRange>> own_times;
            if (found && found->first->holes.size() == 2 * count && found->first->start == piece.start) {
                // Placed where it was: the run as it is.
                element().append(found->second);
                for (const std::uint32_t hole : found->first->holes) holes.push_back(begin + hole);
                check = found->first->check;
                own_times = found->first->own_times;
            } else if (found && found->first->holes.size() == 2 * count && frozen != nullptr) {
                // Placed elsewhere: the run with its times moved.
                own_times = found->first->own_times;
                if (own_times == nullptr || own_times->size() != count) own_times = own_timelines(*frozen, count);
                values.clear();
                printer.start_run(piece, &holes, notes_values && noted != nullptr ? &values : nullptr);
                printer.move_run(element(), found->second, found->first->holes, *own_times, twins.find(piece));
            } else {
                own_times = print_piece(element, printer, piece, &holes, noted != nullptr);
            }
            if (noted != nullptr && piece.units->frozen_form() != nullptr && holes.size() == 2 * count) {
                const std::string_view run = std::string_view(out).substr(begin);
                PrintedRun& note = noted->emplace_back(PrintedRun{piece.units->frozen_form().get(),
                                                                  piece.units->frozen_form(),
                                                                  piece.start,
                                                                  begin,
                                                                  run.size(),
                                                                  check ? *check : printed_run_check(run),
                                                                  {},
                                                                  std::move(own_times),
                                                                  std::move(values)});
                values = std::string();
                note.holes.reserve(holes.size());
                for (const std::size_t hole : holes) note.holes.push_back(static_cast<std::uint32_t>(hole - begin));
            }
        }
        array.finish();
        // The elements' values served the words; the text's runs need them no more.
        if constexpr (std::is_same_v<Unit, ProjectedWord>) {
            if (reuse != nullptr && reuse->printed != nullptr) {
                for (PrintedRun& run : reuse->printed->elements) run.values = std::string();
            }
        }
    }
    static json::Value value(const PrintedUnits<Unit>& printed) {
        json::Array array;
        array.reserve(printed.units.size());
        for (const Placed<Unit> unit : printed.units)
            array.push_back(members_value_replacing(*unit, &Unit::timeline, unit.timeline));
        return json::Value(std::move(array));
    }

private:
    // The elements this text printed already, for its words: a word's "timeline" value is its element's.
    static TwinRuns twin_runs(const RunReuse* reuse) {
        if constexpr (std::is_same_v<Unit, ProjectedWord>) {
            if (reuse != nullptr && reuse->printed != nullptr) return TwinRuns(reuse->printed->elements);
        }
        return TwinRuns();
    }

    // Prints the units of a piece; the holes of one made from a frozen form go to `holes`, and, when `note_times`,
    // the units' own times as the form holds them are returned: a later text moving the run places these without
    // reading the form again (the first edit after opening a project moves most runs).
    template <class Element>
    static std::shared_ptr<const std::vector<time::TimeRange>> print_piece(Element& element, FrozenPrinter& printer,
                                                                           const PlanPiece& piece,
                                                                           std::vector<std::size_t>* holes,
                                                                           bool note_times) {
        if constexpr (std::is_same_v<Unit, ProjectedWord> || std::is_same_v<Unit, TranscriptElement>) {
            if (const FrozenUnits* frozen = piece.units->frozen_form().get()) {
                std::shared_ptr<std::vector<time::TimeRange>> own_times;
                if (note_times) {
                    own_times = std::make_shared<std::vector<time::TimeRange>>();
                    own_times->reserve(count_of<Unit>(*piece.units));
                }
                const auto note = [&](const FrozenFields& unit) {
                    if (own_times != nullptr) own_times->push_back(unit.timeline);
                };
                printer.start_clip(*frozen, piece, holes);
                if constexpr (std::is_same_v<Unit, ProjectedWord>) {
                    frozen->each_word_fields([&](const FrozenFields& word) {
                        note(word);
                        printer.word(element(), word);
                    });
                } else {
                    frozen->each_element_fields([&](const FrozenFields& unit) {
                        note(unit);
                        printer.element(element(), unit);
                    });
                }
                return own_times;
            }
        }
        for (const Unit& unit : units_of<Unit>(*piece.units))
            write_members_replacing<Order::sorted>(element(), unit, &Unit::timeline, piece.place(unit.timeline));
        return nullptr;
    }

    // The units' own times, as the frozen form holds them.
    static std::shared_ptr<const std::vector<time::TimeRange>> own_timelines(const FrozenUnits& frozen,
                                                                             std::size_t count) {
        auto timelines = std::make_shared<std::vector<time::TimeRange>>();
        timelines->reserve(count);
        const auto add = [&](const FrozenFields& fields) { timelines->push_back(fields.timeline); };
        if constexpr (std::is_same_v<Unit, ProjectedWord>) {
            frozen.each_word_fields(add);
        } else {
            frozen.each_element_fields(add);
        }
        return timelines;
    }
};

// The plan's caption cues, each written through one pointer into room reserved for the whole cue, as
// ListForm<LocalForm<CaptionCue>> writes them. A long plan has thousands of cues, each with a reveal per word, and
// the same few sizes and positions: a number printed for the cue before is copied instead of printed again.
struct CueListForm {
    using Fallback = ListForm<LocalForm<CaptionCue>>;

    template <Order O> static void text(std::string& out, const std::vector<CaptionCue>& cues) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        static_assert(sorted_keys_are<CaptionCue>(
            std::to_array<std::string_view>({"fontSize", "id", "maxWidth", "reveals", "text", "timeline", "x", "y"})));
        static_assert(sorted_keys_are<CaptionReveal>(std::to_array<std::string_view>({"at", "graphemeCount"})));
        json::ArrayWriter array(out);
        std::array<LastFloat, 4> last{};
        for (const CaptionCue& cue : cues) {
            const std::size_t most = 192 + 4 * json::kMaxFloatText + 6 * (cue.id.size() + cue.text.size()) +
                                     kMostRangeText + cue.reveals.size() * kMostRevealText;
            json::append_at_most(array.element(), most, [&](char* at) {
                at = put(at, R"({"fontSize":)");
                at = last[0].put(at, cue.font_size);
                at = put(at, R"(,"id":)");
                at = json::put_string(at, cue.id);
                at = put(at, R"(,"maxWidth":)");
                at = last[1].put(at, cue.max_width);
                at = put(at, R"(,"reveals":[)");
                for (std::size_t i = 0; i < cue.reveals.size(); ++i) {
                    at = put(at, i == 0 ? std::string_view(R"({"at":)") : std::string_view(R"(,{"at":)"));
                    at = put_members<Order::sorted>(at, cue.reveals[i].at);
                    at = put(at, R"(,"graphemeCount":)");
                    at = json::put_unsigned(at, cue.reveals[i].grapheme_count);
                    *at++ = '}';
                }
                at = put(at, R"(],"text":)");
                at = json::put_string(at, cue.text);
                at = put(at, R"(,"timeline":{"end":)");
                at = put_members<Order::sorted>(at, cue.timeline.end);
                at = put(at, R"(,"start":)");
                at = put_members<Order::sorted>(at, cue.timeline.start);
                at = put(at, R"(},"x":)");
                at = last[2].put(at, cue.x);
                at = put(at, R"(,"y":)");
                at = last[3].put(at, cue.y);
                *at++ = '}';
                return at;
            });
        }
        array.finish();
    }
    static json::Value value(const std::vector<CaptionCue>& cues) { return Fallback::value(cues); }

private:
    // A float member's last value and its text.
    struct LastFloat {
        std::uint64_t bits = 0;
        std::uint8_t size = 0;  // none printed yet while 0
        std::array<char, json::kMaxFloatText> text{};

        char* put(char* at, double value) {
            const auto now = std::bit_cast<std::uint64_t>(value);
            if (size == 0 || now != bits) {
                bits = now;
                size = static_cast<std::uint8_t>(json::put_float(text.data(), value) - text.data());
            }
            std::memcpy(at, text.data(), size);
            return at + size;
        }
    };

    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }

    static constexpr std::size_t kMostRangeText = 32 + 2 * kMostMembersText<time::MediaTime>;
    static constexpr std::size_t kMostRevealText = 32 + kMostMembersText<time::MediaTime> + json::kMaxIntegerText;
};

// A plan as printed: the plan, and what printing its units may copy and note.
struct PrintedPlan {
    const RenderPlan* plan = nullptr;
    const RunReuse* reuse = nullptr;
};

template <> struct Members<PrintedPlan> {
    using R = PrintedPlan;
    template <class Unit> using Units = PrintedUnits<Unit>;
    static constexpr auto table = codec::table(
        "RenderPlan",
        derived<FormOf<std::uint64_t>>(
            "revision", +[](const R& p) { return p.plan->revision; }),
        derived<FormOf<time::MediaTime>>(
            "duration", +[](const R& p) -> const time::MediaTime& { return p.plan->duration; }),
        derived<FormOf<timeline::Output>>(
            "output", +[](const R& p) -> const timeline::Output& { return p.plan->output; }),
        derived<FormOf<std::vector<timeline::Asset>>>(
            "assets", +[](const R& p) -> const std::vector<timeline::Asset>& { return p.plan->assets; }),
        derived<ListForm<LocalForm<RenderClip>>>(
            "clips", +[](const R& p) -> const std::vector<RenderClip>& { return p.plan->clips; }),
        derived<PlacedListForm<RenderSpan>>(
            "spans",
            +[](const R& p) {
                return Units<RenderSpan>{p.plan->spans(), p.reuse};
            }),
        derived<ListForm<LocalForm<RenderOverlay>>>(
            "overlays", +[](const R& p) -> const std::vector<RenderOverlay>& { return p.plan->overlays; }),
        derived<ListForm<LocalForm<RenderText>>>(
            "texts", +[](const R& p) -> const std::vector<RenderText>& { return p.plan->texts; }),
        derived<CueListForm>(
            "captions", +[](const R& p) -> const std::vector<CaptionCue>& { return p.plan->captions; }),
        derived<PlacedListForm<ProjectedWord>>(
            "words",
            +[](const R& p) {
                return Units<ProjectedWord>{p.plan->words(), p.reuse};
            }),
        derived<PlacedListForm<TranscriptElement>>(
            "elements",
            +[](const R& p) {
                return Units<TranscriptElement>{p.plan->elements(), p.reuse};
            }),
        derived<ListForm<LocalForm<RenderSentence>>>(
            "sentences", +[](const R& p) -> const std::vector<RenderSentence>& { return p.plan->sentences; }));
};

}  // namespace tessary::codec

namespace tessary::compile {

json::Value render_plan_to_value(const RenderPlan& plan) { return codec::members_value(codec::PrintedPlan{&plan}); }

void append_render_plan_json(std::string& out, const RenderPlan& plan) {
    codec::write_members<codec::Order::sorted>(out, codec::PrintedPlan{&plan});
}

void append_render_plan_json(std::string& out, const RenderPlan& plan, const RunReuse& reuse) {
    codec::write_members<codec::Order::sorted>(out, codec::PrintedPlan{&plan, &reuse});
}

}  // namespace tessary::compile
