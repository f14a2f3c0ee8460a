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

namespace {

// The numbers that order sentences: the position of each occurrence's asset and its earliest original source start.
using OccurrenceTable = std::unordered_map<std::string_view, Occurrence>;

// Labels the records, in record order: one number per distinct sentence, by the asset list, the occurrences' source
// positions and the sentence indexes, never the places of the clips in `main`.
std::vector<std::string> labels_of(const std::vector<const RenderSentence*>& records,
                                   const OccurrenceTable& occurrences) {
    std::vector<std::pair<order::SentenceKey, std::size_t>> keys;  // key, record position
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenderSentence& record = *records[i];
        auto occurrence = occurrences.find(record.occurrence_id);
        Occurrence entry = occurrence == occurrences.end() ? Occurrence{} : occurrence->second;
        keys.push_back(
            {order::SentenceKey{entry.asset_position, entry.start, record.occurrence_id, record.index, record.id}, i});
    }
    std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return order::sentence_key(a.first, b.first); });
    // Equal keys are the runs of one sentence (its id is derived from its occurrence, transcript and index),
    // in record order: a divided sentence's runs take letters in that order.
    std::vector<std::string> labels(records.size());
    std::uint64_t number = 0;
    for (std::size_t first = 0; first < keys.size();) {
        std::size_t end = first + 1;
        while (end < keys.size() && keys[end].first == keys[first].first) ++end;
        ++number;
        for (std::size_t i = first; i < end; ++i) {
            std::string& label = labels[keys[i].second];
            label = "s" + std::to_string(number);
            if (end - first > 1) label.push_back(run_letter(i - first));
        }
        first = end;
    }
    return labels;
}

// Whether two clips' runs stand for the same sentences in the same order: what their numbers depend on.
bool same_sentences(const std::vector<RenderSentence>& a, const std::vector<RenderSentence>& b) {
    return std::ranges::equal(a, b, [](const RenderSentence& x, const RenderSentence& y) {
        return x.id == y.id && x.occurrence_id == y.occurrence_id && x.index == y.index;
    });
}

// Whether the clips of `main` are those of `before`, one by one, with the same occurrences at the same source starts:
// then, with the same assets, every occurrence orders its sentences as it did.
bool same_occurrences(const std::vector<timeline::MainSegment>& main,
                      const std::vector<timeline::MainSegment>& before) {
    return std::ranges::equal(main, before, [](const timeline::MainSegment& a, const timeline::MainSegment& b) {
        return a.id == b.id && a.occurrence_id == b.occurrence_id && a.asset_id == b.asset_id &&
               a.original_source.start == b.original_source.start;
    });
}

// The records of every element, clip by clip, numbered and labelled: the runs of a clip kept from the plan before are
// its runs, each other clip's are made from its elements; a run never continues into the next clip. When every clip
// stands for the sentences its namesake in the plan before stood for, in the same order, the numbers are the plan
// before's and are taken from its runs; otherwise the plan is numbered again, and a clip whose labels come out as
// they were keeps its runs.
PlanRecords<RenderSentence> clip_runs(const RenderPlan& plan, const Project& project, SentenceTables& tables,
                                      const PassReuse& reuse, PassMemo* next) {
    RunBuilder builder(tables);
    const std::size_t count = reuse.clips.size();
    EarlierClips<KeptClipSentences> earlier(reuse.previous == nullptr ? nullptr : &reuse.previous->sentences);
    const auto previous_runs = [&](std::size_t i) -> const std::shared_ptr<const std::vector<RenderSentence>>* {
        const KeptClipSentences* found = earlier.find(reuse.clips[i].id, i);
        return found == nullptr || found->runs == nullptr ? nullptr : &found->runs;
    };
    // Each clip's runs, and whether they are the runs (labels too) of the plan before.
    std::vector<std::shared_ptr<const std::vector<RenderSentence>>> runs(count);
    std::vector<bool> labelled(count, false);
    bool numbered_alike = reuse.previous != nullptr && reuse.previous_project != nullptr &&
                          same_occurrences(project.main, reuse.previous_project->main);
    for (std::size_t i = 0; i < count; ++i) {
        const ClipUnits& clip = reuse.clips[i];
        const auto* before = previous_runs(i);
        if (clip.kept && before != nullptr) {
            runs[i] = *before;
            labelled[i] = true;
            continue;
        }
        // Made from the clip's units as compiled: the records' times are then those of the units.
        const std::span<const TranscriptElement> compiled = PieceView<TranscriptElement>(plan.pieces[i]).compiled();
        std::vector<RenderSentence> made;
        for (const TranscriptElement& element : compiled)
            builder.add(Placed<TranscriptElement>{&element, element.timeline}, made);
        if (numbered_alike && (before == nullptr || !same_sentences(made, **before))) numbered_alike = false;
        runs[i] = std::make_shared<const std::vector<RenderSentence>>(std::move(made));
    }
    const auto relabelled = [](const std::vector<RenderSentence>& records, auto label_of) {
        auto copy = std::make_shared<std::vector<RenderSentence>>(records);
        for (std::size_t k = 0; k < copy->size(); ++k) (*copy)[k].label = label_of(k);
        return std::shared_ptr<const std::vector<RenderSentence>>(std::move(copy));
    };
    if (numbered_alike) {
        for (std::size_t i = 0; i < count; ++i) {
            if (labelled[i]) continue;
            const std::vector<RenderSentence>& before = **previous_runs(i);
            runs[i] = relabelled(*runs[i], [&](std::size_t k) { return before[k].label; });
        }
    } else {
        std::vector<const RenderSentence*> records;
        for (const auto& clip : runs)
            for (const RenderSentence& record : *clip) records.push_back(&record);
        const std::vector<std::string> labels = labels_of(records, occurrence_table(project));
        std::size_t at = 0;
        for (auto& clip : runs) {
            const std::size_t first = at;
            at += clip->size();
            const bool unchanged =
                std::ranges::equal(*clip, std::span(labels).subspan(first, clip->size()), {}, &RenderSentence::label);
            if (!unchanged) clip = relabelled(*clip, [&](std::size_t k) { return labels[first + k]; });
        }
    }
    PlanRecords<RenderSentence> records;
    records.reserve_runs(count);
    if (next != nullptr) next->sentences.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PlanPiece& piece = plan.pieces[i];
        records.append(runs[i], RecordPlace{piece.units->origin(), piece.start});
        if (next != nullptr) next->sentences.push_back({reuse.clips[i].id, std::move(runs[i])});
    }
    return records;
}

}  // namespace

PlanRecords<RenderSentence> build_sentences(const RenderPlan& plan, const Project& project, SentenceTables& tables,
                                            const PassReuse* reuse, PassMemo* next) {
    if (reuse != nullptr) return clip_runs(plan, project, tables, *reuse, next);
    std::vector<RenderSentence> records;
    RunBuilder builder(tables);
    for (const Placed<TranscriptElement> element : plan.elements()) builder.add(element, records);
    std::vector<const RenderSentence*> pointers;
    pointers.reserve(records.size());
    for (const RenderSentence& record : records) pointers.push_back(&record);
    const std::vector<std::string> labels = labels_of(pointers, occurrence_table(project));
    for (std::size_t i = 0; i < records.size(); ++i) records[i].label = labels[i];
    return PlanRecords<RenderSentence>(std::move(records));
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
        if (!element.sentence_id.empty()) continue;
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
