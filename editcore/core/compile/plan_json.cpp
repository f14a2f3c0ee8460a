#include "editcore/core/compile/plan_json.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/detail/frozen_printer.hpp"
#include "editcore/core/compile/detail/plan_members.hpp"
#include "editcore/core/compile/frozen_units.hpp"

// The plan's writer: its lists of placed units copy what an earlier text printed alike, its caption cues are written
// straight into reserved room, and the rest goes through the member tables.
namespace tessary::codec {

using namespace compile;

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

    // The earlier run of the piece's form and its bytes, not yet checked: the caller checks them as it reads them.
    [[nodiscard]] std::optional<std::pair<const PrintedRun*, std::string_view>> find(const PlanPiece& piece) const {
        const std::shared_ptr<const FrozenUnits>& form = piece.units->frozen_form();
        if (m_by_form.empty() || form == nullptr) return std::nullopt;
        const auto found = m_by_form.find(form.get());
        if (found == m_by_form.end()) return std::nullopt;
        const PrintedRun& run = *found->second;
        if (run.owner.owner_before(form) || form.owner_before(run.owner)) return std::nullopt;
        if (run.begin > m_text.size() || run.size > m_text.size() - run.begin) return std::nullopt;
        return std::pair{&run, m_text.substr(run.begin, run.size)};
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
        const std::vector<PlanPiece>& pieces = printed.units.pieces();
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            const PlanPiece& piece = pieces[index];
            const std::size_t count = count_of<Unit>(*piece.units);
            if (count == 0) continue;
            // The earlier bytes of the next piece with units, which a move of this one reads ahead.
            std::string_view ahead;
            for (std::size_t next = index + 1; next < pieces.size(); ++next) {
                if (count_of<Unit>(*pieces[next].units) == 0) continue;
                if (const auto run = earlier.find(pieces[next])) ahead = run->second;
                break;
            }
            holes.clear();
            std::size_t begin = std::string::npos;
            const auto element = [&]() -> std::string& {
                std::string& at = array.element();
                if (begin == std::string::npos) begin = at.size();
                return at;
            };
            auto found = earlier.find(piece);
            // Units made from a frozen form print alike from it, their records made or not.
            const FrozenUnits* frozen = piece.units->frozen_form().get();
            std::optional<std::uint64_t> check;
            std::shared_ptr<const std::vector<time::TimeRange>> own_times;
            const bool fits = found && found->first->holes.size() == 2 * count;
            if (fits && found->first->start == piece.start) {
                // Placed where it was: the run as it is, checked as it is copied; a run whose bytes changed since
                // it was printed is taken back and printed afresh.
                std::string& at = element();
                const std::size_t from = at.size();
                if (append_checked(at, found->second) == found->first->check) {
                    for (const std::uint32_t hole : found->first->holes) holes.push_back(begin + hole);
                    check = found->first->check;
                    own_times = found->first->own_times;
                } else {
                    // Printed from where the run began: its first element is the one element() began.
                    at.resize(from);
                    bool began = false;
                    const auto resumed = [&]() -> std::string& {
                        if (began) return element();
                        began = true;
                        return at;
                    };
                    own_times = print_piece(resumed, printer, piece, &holes, noted != nullptr);
                }
            } else if (fits && frozen != nullptr && printed_run_check(found->second) == found->first->check) {
                // Placed elsewhere: the run with its times moved.
                own_times = found->first->own_times;
                if (own_times == nullptr || own_times->size() != count) own_times = own_timelines(*frozen, count);
                values.clear();
                // A moved "timeline" value is about 60 bytes: room for them all at once.
                if (notes_values && noted != nullptr) values.reserve(64 * count);
                printer.start_run(piece, &holes, notes_values && noted != nullptr ? &values : nullptr);
                check = printer.move_run(element(), found->second, found->first->holes, *own_times, twins.find(piece),
                                         ahead);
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

// What the writers of records straight into room reserved for each share.
struct RoomWriter {
    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
};

// The plan's caption cues, each written through one pointer into room reserved for the whole cue, as
// ListForm<LocalForm<CaptionCue>> writes them. A long plan has thousands of cues, each with a reveal per word, and
// the same few sizes and positions: a number printed for the cue before is copied instead of printed again.
struct CueListForm : RoomWriter {
    using Fallback = ListForm<LocalForm<CaptionCue>>;

    template <Order O> static void text(std::string& out, const PlanRecords<CaptionCue>& cues) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        static_assert(sorted_keys_are<CaptionCue>(
            std::to_array<std::string_view>({"fontSize", "id", "maxWidth", "reveals", "text", "timeline", "x", "y"})));
        static_assert(sorted_keys_are<CaptionReveal>(std::to_array<std::string_view>({"at", "graphemeCount"})));
        static_assert(sorted_keys_are<time::TimeRange>(std::to_array<std::string_view>({"end", "start"})));
        json::ArrayWriter array(out);
        std::array<LastFloat, 4> last{};
        PlacedTimes times;
        for (const PlanRecords<CaptionCue>::Run& run : cues.runs()) {
            times.start_run(run.place.start, run.place.moves());
            for (const CaptionCue& cue : *run.records) put_cue(array, last, cue, times);
        }
        array.finish();
    }
    static json::Value value(const PlanRecords<CaptionCue>& cues) { return Fallback::value(cues.values()); }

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

    // One cue, its times where `times` puts them.
    static void put_cue(json::ArrayWriter& array, std::array<LastFloat, 4>& last, const CaptionCue& cue,
                        PlacedTimes& times) {
        const std::size_t most = 192 + 4 * json::kMaxFloatText + 6 * (cue.id.size() + cue.text.size()) +
                                 PlacedTimes::kMostRangeText + cue.reveals.size() * kMostRevealText;
        json::append_at_most(array.element(), most, [&](char* at) {
            at = put(at, R"({"fontSize":)");
            at = last[0].put(at, cue.font_size);
            at = put(at, R"(,"id":)");
            at = json::put_string(at, cue.id);
            at = put(at, R"(,"maxWidth":)");
            at = last[1].put(at, cue.max_width);
            at = put(at, R"(,"reveals":[)");
            std::string_view first_reveal;
            for (std::size_t i = 0; i < cue.reveals.size(); ++i) {
                at = put(at, i == 0 ? std::string_view(R"({"at":)") : std::string_view(R"(,{"at":)"));
                char* const time = at;
                at = times.put(at, cue.reveals[i].at);
                if (i == 0) first_reveal = std::string_view(time, static_cast<std::size_t>(at - time));
                at = put(at, R"(,"graphemeCount":)");
                at = json::put_unsigned(at, cue.reveals[i].grapheme_count);
                *at++ = '}';
            }
            at = put(at, R"(],"text":)");
            at = json::put_string(at, cue.text);
            at = put(at, R"(,"timeline":{"end":)");
            at = times.put(at, cue.timeline.end);
            at = put(at, R"(,"start":)");
            // A cue starts where its first word is revealed: that time's text is copied.
            at = !cue.reveals.empty() && cue.timeline.start == cue.reveals.front().at
                     ? put(at, first_reveal)
                     : times.put(at, cue.timeline.start);
            *at++ = '}';
            at = put(at, R"(,"x":)");
            at = last[2].put(at, cue.x);
            at = put(at, R"(,"y":)");
            at = last[3].put(at, cue.y);
            *at++ = '}';
            return at;
        });
    }

    static constexpr std::size_t kMostRevealText = 32 + kMostMembersText<time::MediaTime> + json::kMaxIntegerText;
};

// The plan's sentence records, each with its place in the plan as its "timeline", as
// ListForm<LocalForm<RenderSentence>> writes them, each written through one pointer into room reserved for it.
struct SentenceListForm : RoomWriter {
    template <Order O> static void text(std::string& out, const PlanRecords<RenderSentence>& sentences) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        static_assert(sorted_keys_are<RenderSentence>(std::to_array<std::string_view>(
            {"id", "index", "label", "occurrenceId", "segmentId", "timeline", "transcriptId"})));
        json::ArrayWriter array(out);
        // One writer of times for every run: most runs of a long plan move, each by its own start.
        PlacedTimes times;
        for (const PlanRecords<RenderSentence>::Run& run : sentences.runs()) {
            times.start_run(run.place.start, run.place.moves());
            for (const RenderSentence& sentence : *run.records) put_sentence(array.element(), sentence, times);
        }
        array.finish();
    }
    static json::Value value(const PlanRecords<RenderSentence>& sentences) {
        return ListForm<LocalForm<RenderSentence>>::value(sentences.values());
    }

private:
    static void put_sentence(std::string& out, const RenderSentence& sentence, PlacedTimes& times) {
        // Its texts, each escaped at most six times longer, the keys, the index and the range.
        const std::size_t most = 128 + json::kMaxIntegerText + PlacedTimes::kMostRangeText +
                                 6 * (sentence.id.size() + sentence.label.size() + sentence.occurrence_id.size() +
                                      sentence.segment_id.size() + sentence.transcript_id.size());
        json::append_at_most(out, most, [&](char* at) {
            at = put(at, R"({"id":)");
            at = json::put_string(at, sentence.id);
            at = put(at, R"(,"index":)");
            at = json::put_unsigned(at, sentence.index);
            at = put(at, R"(,"label":)");
            at = json::put_string(at, sentence.label);
            at = put(at, R"(,"occurrenceId":)");
            at = json::put_string(at, sentence.occurrence_id);
            at = put(at, R"(,"segmentId":)");
            at = json::put_string(at, sentence.segment_id);
            at = put(at, R"(,"timeline":)");
            at = times.put_range(at, sentence.timeline);
            at = put(at, R"(,"transcriptId":)");
            at = json::put_string(at, sentence.transcript_id);
            *at++ = '}';
            return at;
        });
    }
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
            "captions", +[](const R& p) -> const PlanRecords<CaptionCue>& { return p.plan->captions; }),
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
        derived<SentenceListForm>(
            "sentences", +[](const R& p) -> const PlanRecords<RenderSentence>& { return p.plan->sentences; }));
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
