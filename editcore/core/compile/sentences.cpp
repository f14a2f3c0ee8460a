// Sentences: elements grouped into runs of one sentence within one clip, numbered and labelled.

#include <algorithm>
#include <string>
#include <unordered_map>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/detail/stages.hpp"
#include "editcore/core/compile/detail/utf8.hpp"
#include "editcore/core/compile/plan_orderings.hpp"
#include "editcore/core/digest/derive_id.hpp"

namespace tessary::compile {
namespace {

// The characters that may close a sentence after its final mark.
bool is_closing_mark(std::int32_t c) { return c == '"' || c == '\'' || c == ')' || c == 0x2019 || c == 0x201D; }
bool is_sentence_mark(std::int32_t c) { return c == '.' || c == '?' || c == '!' || c == 0x2026; }

}  // namespace

bool ends_sentence(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        auto [c, start] = detail::character_before(text, end);
        if (!is_closing_mark(c)) return is_sentence_mark(c);
        end = start;
    }
    return false;
}

}  // namespace tessary::compile

namespace tessary::compile::detail {
namespace {

using time::MediaTime;
using timeline::Project;

struct Occurrence {
    std::uint64_t asset_position = 0;
    MediaTime start;  // the earliest original source start of its clips
};

// Per occurrence id, the position of its asset and its earliest original source start, from `main`.
std::unordered_map<std::string_view, Occurrence> occurrence_table(const Project& project) {
    std::unordered_map<std::string_view, std::uint64_t> asset_positions;
    for (std::size_t i = 0; i < project.assets.size(); ++i) asset_positions.try_emplace(project.assets[i].id, i);
    std::unordered_map<std::string_view, Occurrence> occurrences;
    for (const timeline::MainSegment& segment : project.main) {
        auto [entry, created] = occurrences.try_emplace(segment.occurrence_id);
        if (created) {
            auto position = asset_positions.find(segment.asset_id);
            entry->second.asset_position = position == asset_positions.end() ? project.assets.size() : position->second;
            entry->second.start = segment.original_source.start;
        } else if (segment.original_source.start < entry->second.start) {
            entry->second.start = segment.original_source.start;
        }
    }
    return occurrences;
}

// "a" for the first run of a divided sentence up to "y" for the 25th; every later run takes "z".
char run_letter(std::size_t run) { return static_cast<char>('a' + std::min<std::size_t>(run, 25)); }

// Appends the runs of elements, element after element, to the records.
class RunBuilder {
public:
    explicit RunBuilder(SentenceTables& tables) : m_tables(tables) {}

    void add(const Placed<TranscriptElement>& element, std::vector<RenderSentence>& records) {
        if (!records.empty() && records.back().id == element->sentence_id &&
            records.back().segment_id == element->segment_id) {
            records.back().timeline.end = std::max(records.back().timeline.end, element.timeline.end);
            return;
        }
        records.push_back(RenderSentence{
            .id = element->sentence_id,
            .label = {},
            .occurrence_id = element->occurrence_id,
            .segment_id = element->segment_id,
            .transcript_id = element->transcript_id,
            .index = m_tables.index_of(*element),
            .timeline = element.timeline,
        });
    }

private:
    SentenceTables& m_tables;
};

}  // namespace

// One run of a clip's elements as the plan before held it: its record, without label, its times those of the
// clip's units as compiled (the start of its first element, the latest end among its elements), so that a plan
// placing the clip elsewhere moves them without reading the elements.
struct KeptRun {
    RenderSentence record;
};

struct ClipSentences {
    std::vector<KeptRun> runs;  // in element order, covering the clip's elements
};

namespace {

// The runs of one clip's elements, each already a record of `records` from `first_record` on, in order.
std::shared_ptr<const ClipSentences> kept_runs(const PieceView<TranscriptElement>& elements,
                                               std::span<const RenderSentence> records) {
    auto kept = std::make_shared<ClipSentences>();
    kept->runs.reserve(records.size());
    const std::span<const TranscriptElement> compiled = elements.compiled();
    std::size_t at = 0;
    for (const RenderSentence& record : records) {
        KeptRun run{record};
        // A record runs over the elements that carry its id, up to the next record's first.
        const std::size_t first = at;
        for (; at < compiled.size() && compiled[at].sentence_id == record.id; ++at) {
            const time::TimeRange& times = compiled[at].timeline;
            if (at == first) run.record.timeline = times;
            if (run.record.timeline.end < times.end) run.record.timeline.end = times.end;
        }
        kept->runs.push_back(std::move(run));
    }
    return kept;
}

// Appends the records of a kept clip's runs, placed where the clip now lies.
void append_kept_runs(const ClipSentences& kept, const PlanPiece& piece, std::vector<RenderSentence>& records) {
    for (const KeptRun& run : kept.runs) {
        RenderSentence& record = records.emplace_back(run.record);
        record.timeline = piece.place(run.record.timeline);
    }
}

// The records of every element, clip by clip: a run never continues into the next clip, so a clip kept from
// the plan before keeps its runs.
std::vector<RenderSentence> sentence_runs(const RenderPlan& plan, SentenceTables& tables, const PassReuse* reuse,
                                          PassMemo* next) {
    std::vector<RenderSentence> records;
    RunBuilder builder(tables);
    if (reuse == nullptr) {
        for (const Placed<TranscriptElement> element : plan.elements()) builder.add(element, records);
        return records;
    }
    for (std::size_t i = 0; i < reuse->clips.size(); ++i) {
        const ClipUnits& clip = reuse->clips[i];
        const PieceView<TranscriptElement> units(plan.pieces[i]);
        std::shared_ptr<const ClipSentences> kept;
        if (clip.kept && reuse->previous != nullptr) {
            if (auto found = reuse->previous->sentences.find(std::string(clip.id));
                found != reuse->previous->sentences.end())
                kept = found->second;
        }
        if (kept != nullptr) {
            append_kept_runs(*kept, plan.pieces[i], records);
        } else {
            const std::size_t first_record = records.size();
            for (std::size_t k = 0; k < units.size(); ++k) builder.add(units[k], records);
            if (next != nullptr) kept = kept_runs(units, std::span(records).subspan(first_record));
        }
        if (next != nullptr) next->sentences.emplace(clip.id, std::move(kept));
    }
    return records;
}

}  // namespace

std::vector<RenderSentence> build_sentences(const RenderPlan& plan, const Project& project, SentenceTables& tables,
                                            const PassReuse* reuse, PassMemo* next) {
    std::vector<RenderSentence> records = sentence_runs(plan, tables, reuse, next);

    // Numbers follow the asset list, the occurrences' source positions and the sentence indexes, never the
    // places of the clips in `main`: one number per distinct sentence.
    const auto occurrences = occurrence_table(project);
    std::vector<std::pair<order::SentenceKey, std::size_t>> keys;  // key, record position
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenderSentence& record = records[i];
        auto occurrence = occurrences.find(record.occurrence_id);
        Occurrence entry = occurrence == occurrences.end() ? Occurrence{} : occurrence->second;
        keys.push_back(
            {order::SentenceKey{entry.asset_position, entry.start, record.occurrence_id, record.index, record.id}, i});
    }
    std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return order::sentence_key(a.first, b.first); });
    // Equal keys are the runs of one sentence (its id is derived from its occurrence, transcript and index),
    // in record order: a divided sentence's runs take letters in that order.
    std::uint64_t number = 0;
    for (std::size_t first = 0; first < keys.size();) {
        std::size_t end = first + 1;
        while (end < keys.size() && keys[end].first == keys[first].first) ++end;
        ++number;
        for (std::size_t i = first; i < end; ++i) {
            RenderSentence& record = records[keys[i].second];
            record.label = "s" + std::to_string(number);
            if (end - first > 1) record.label.push_back(run_letter(i - first));
        }
        first = end;
    }
    return records;
}

// The sentence index of every atom of the transcripts with this id, in project order: a sentence ends after
// a word whose own transcript text ends a sentence, and a pause belongs to the sentence before it.
const SentenceTables::Table& SentenceTables::table_of(std::string_view transcript_id) {
    auto [entry, made] = m_tables.try_emplace(transcript_id);
    if (!made) return entry->second;
    Table& table = entry->second;
    for (const timeline::Transcript& transcript : m_project.transcripts) {
        if (transcript.id != transcript_id) continue;
        std::uint32_t index = 0;
        bool ended = false;
        for (const timeline::Atom& atom : transcript.atoms) {
            if (atom.kind == timeline::AtomKind::word) {
                if (ended) ++index;
                ended = ends_sentence(atom.text);
            }
            table.insert_or_assign(atom.id, index);
        }
    }
    return table;
}

std::uint32_t SentenceTables::index_of(const TranscriptElement& element) {
    if (element.atom_ids.empty()) return 0;
    const Table& table = table_of(element.transcript_id);
    const auto found = table.find(element.atom_ids.front());
    return found == table.end() ? 0 : found->second;
}

void SentenceTables::give_ids(std::span<TranscriptElement> elements) {
    for (TranscriptElement& element : elements) {
        const std::uint32_t index = index_of(element);
        // Neighbouring elements mostly share a sentence; its id is derived once per run of equal inputs.
        if (m_last_id.empty() || index != m_last_index || element.occurrence_id != m_last_occurrence ||
            element.transcript_id != m_last_transcript) {
            m_last_id =
                edit::derive_id("sentence", {element.occurrence_id, element.transcript_id, std::to_string(index)});
            m_last_occurrence = element.occurrence_id;
            m_last_transcript = element.transcript_id;
            m_last_index = index;
        }
        element.sentence_id = m_last_id;
    }
}

}  // namespace tessary::compile::detail
