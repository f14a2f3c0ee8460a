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

using SentenceTable = std::unordered_map<std::string_view, std::uint32_t>;  // atom id to sentence index

// The sentence index of every atom of the transcripts with this id, in project order: a sentence ends after
// a word whose own transcript text ends a sentence, and a pause belongs to the sentence before it.
SentenceTable sentence_table(const Project& project, std::string_view transcript_id) {
    SentenceTable table;
    for (const timeline::Transcript& transcript : project.transcripts) {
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

}  // namespace

std::vector<RenderSentence> build_sentences(std::vector<TranscriptElement>& elements, const Project& project) {
    std::unordered_map<std::string_view, SentenceTable> tables;
    std::vector<RenderSentence> records;
    // Neighbouring elements mostly share a sentence; its id is derived once per run of equal inputs.
    std::string last_occurrence, last_transcript, last_id;
    std::uint32_t last_index = 0;
    for (TranscriptElement& element : elements) {
        auto table = tables.find(element.transcript_id);
        if (table == tables.end())
            table = tables.emplace(element.transcript_id, sentence_table(project, element.transcript_id)).first;
        std::uint32_t index = 0;
        if (!element.atom_ids.empty()) {
            if (auto found = table->second.find(element.atom_ids.front()); found != table->second.end())
                index = found->second;
        }
        if (last_id.empty() || index != last_index || element.occurrence_id != last_occurrence ||
            element.transcript_id != last_transcript) {
            last_id =
                edit::derive_id("sentence", {element.occurrence_id, element.transcript_id, std::to_string(index)});
            last_occurrence = element.occurrence_id;
            last_transcript = element.transcript_id;
            last_index = index;
        }
        element.sentence_id = last_id;
        if (!records.empty() && records.back().id == element.sentence_id &&
            records.back().segment_id == element.segment_id) {
            records.back().timeline.end = std::max(records.back().timeline.end, element.timeline.end);
            continue;
        }
        records.push_back(RenderSentence{
            .id = element.sentence_id,
            .label = {},
            .occurrence_id = element.occurrence_id,
            .segment_id = element.segment_id,
            .transcript_id = element.transcript_id,
            .index = index,
            .timeline = element.timeline,
        });
    }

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
    std::vector<std::uint64_t> numbers(records.size());
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || !(keys[i].first == keys[i - 1].first)) ++number;
        numbers[keys[i].second] = number;
    }

    std::unordered_map<std::string_view, std::size_t> runs;  // records per sentence id
    for (const RenderSentence& record : records) ++runs[record.id];
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < records.size(); ++i) {
        RenderSentence& record = records[i];
        record.label = "s" + std::to_string(numbers[i]);
        if (runs[record.id] > 1) record.label.push_back(run_letter(seen[record.id]++));
    }
    return records;
}

}  // namespace tessary::compile::detail
