/*
 * Pairs each range with its replacement, sorts the pairs by place and applies them to copies of
 * the caption groups they fall in. The first range that fits a group opens a Pending record for
 * it; later ranges find that record and edit the same text. When the ranges are done, the records
 * that changed and pass the caption check become corrections. Run indices also look up items, so
 * the document and the items must match one to one.
 */
#include "TessaryApp/transcript/models/transcript_replacement.hpp"

#include <algorithm>
#include <map>

#include "TessaryApp/transcript/models/caption_draft.hpp"

namespace tessary::app {
namespace {

// One caption group being rewritten by the replacements that fall into it.
struct Pending {
    model::TranscriptElement group;
    // Place of the group's first character in the document; subtracting it turns a range's place
    // into one in `original`.
    int start = 0;
    std::u16string text;
    std::u16string original;
    int offset = 0;  // how much longer `text` is than `original`
};

}  // namespace

std::vector<CaptionCorrection> replacement_corrections(const TranscriptDocument& document, const TranscriptItems& items,
                                                       const std::vector<TextRange>& ranges,
                                                       const std::vector<std::u16string>& replacements) {
    struct Pair {
        TextRange range;
        std::u16string replacement;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::u16string& replacement = replacements.size() == ranges.size() ? replacements[i]
                                            : replacements.empty()               ? std::u16string()
                                                                                 : replacements.front();
        pairs.push_back({ranges[i], replacement});
    }
    // The offset is right only when edits run from left to right, as it then counts just the
    // changes before the next range. Sorting pairs keeps each replacement with its range.
    std::ranges::stable_sort(pairs, {}, [](const Pair& p) { return p.range.location; });

    const auto run = [&](int index) -> const TranscriptDocument::Run& {
        return document.runs()[static_cast<std::size_t>(index)];
    };
    const int runCount = static_cast<int>(document.runs().size());
    // Keyed by place in the document, so walking the map gives the corrections in document order.
    std::map<int, Pending> pending;
    for (const Pair& pair : pairs) {
        if (pair.range.length <= 0) continue;
        TranscriptDocument::Coverage touched = document.runIndices(pair.range);
        std::vector<int> runs = touched.covered;
        runs.insert(runs.end(), touched.partlyCovered.begin(), touched.partlyCovered.end());
        // Partly covered runs were appended after the covered ones, so without the sort the front
        // and back might not be the outermost runs.
        std::ranges::sort(runs);
        if (runs.empty() ||
            std::ranges::any_of(runs, [&](int r) { return run(r).kind != TranscriptDocument::Kind::word; }))
            continue;
        int first = runs.front();
        int last = runs.back();
        while (first > 0 && shares_caption_group(items, first - 1, first)) --first;
        while (last + 1 < runCount && shares_caption_group(items, last, last + 1)) ++last;
        const int firstStart = run(first).range.location;
        // Ranges in one group widen to the same first run, so its start tells whether the group
        // has a record. The original's length is used because `text` may have grown or shrunk.
        auto record = std::ranges::find_if(pending, [&](const auto& entry) {
            const Pending& p = entry.second;
            return p.start <= firstStart && firstStart < p.start + static_cast<int>(p.original.size());
        });
        const auto replaced = [&](Pending& p) {
            // A match that starts on the separator before the group's first word, or runs past its last word,
            // lies outside the group's text: it is skipped rather than applied at a shifted place.
            const int at = pair.range.location - p.start + p.offset;
            if (pair.range.location < p.start || at < 0 || at + pair.range.length > static_cast<int>(p.text.size()))
                return false;
            // With "cat" at 0, putting BB over {0, 1} gives "BBat" and offset 1. Then {2, 1} lands
            // at 2 - 0 + 1 = 3, and TT gives "BBaTT" with offset 2.
            p.text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(pair.range.length), pair.replacement);
            p.offset += static_cast<int>(pair.replacement.size()) - pair.range.length;
            return true;
        };
        if (record != pending.end()) {
            (void)replaced(record->second);
            continue;
        }
        std::vector<int> span;
        for (int i = first; i <= last; ++i) span.push_back(i);
        auto group = captionGroup(items, span);
        if (!group) continue;
        Pending p;
        p.group = std::move(*group);
        p.group.atomIds = distinct_ids(p.group.atomIds);
        p.start = firstStart;
        p.original = std::u16string(document.text({firstStart, run(last).range.end() - firstStart}));
        p.text = p.original;
        // A range that misses the group's text leaves no record, so a later range can still open
        // one.
        if (replaced(p)) pending.emplace(p.start, std::move(p));
    }

    std::vector<CaptionCorrection> corrections;
    for (const auto& [start, p] : pending) {
        // Spaces are collapsed first, so the comparison and the caption check see the very text
        // that would be sent.
        const std::u16string text = collapse_spaces(p.text);
        if (text == p.original || caption_text_refusal(text)) continue;
        corrections.push_back({p.group, to_utf8(text)});
    }
    return corrections;
}

}  // namespace tessary::app
