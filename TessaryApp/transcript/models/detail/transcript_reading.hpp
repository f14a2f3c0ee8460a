#pragma once

// How the transcript reads a snapshot's elements: shared by the preparation made ahead on any thread and the editing
// model that lays them out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "TessaryApp/transcript/models/transcript_preparation.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::app::detail {

inline TranscriptDocument::Kind unit_kind(const std::string& kind) {
    if (kind == "word") return TranscriptDocument::Kind::word;
    if (kind == "deleted") return TranscriptDocument::Kind::deleted;
    if (kind == "pause") return TranscriptDocument::Kind::pause;
    return TranscriptDocument::Kind::block;
}

// The plan's elements in display order: clips in reel order, each clip's elements in plan order. `inPlanOrder`
// tells whether that is the order the plan lists them in.
std::vector<const model::TranscriptElement*> elements_by_clip(const model::LazyRenderPlan::TranscriptParts& plan,
                                                              bool* inPlanOrder = nullptr);

// The words a word shows with no caption draft over it: its text, or the recognised words of a word hidden from
// captions.
std::u16string shown_text(const model::Project* project, const model::TranscriptElement& element);

// The whole document of `items` (their words read through `text`), built in place: no list of units and no second
// copy of the runs is made on the way, which for a long transcript is most of what building it costs while its
// memory is new to the process. `each` sees every item on the way, so another use of them reads them in the
// same pass, while they are at hand. The runs go into `room`'s memory.
template <class Items, class Text, class Each = void (*)(const model::TranscriptElement&)>
TranscriptDocument whole_document(
    const Items& items, const Text& text, const Each& each = [](const auto&) {},
    std::vector<TranscriptDocument::Run> room = {}) {
    std::size_t characters = items.size();
    for (const model::TranscriptElement& e : items) characters += e.text.size();
    TranscriptDocument::Builder builder(items.size(), characters, std::move(room));
    for (const model::TranscriptElement& e : items) {
        each(e);
        const TranscriptDocument::Kind kind = unit_kind(e.kind);
        builder.add(kind, kind == TranscriptDocument::Kind::word ? text(e) : std::u16string(),
                    e.timeline.start.seconds(), e.timeline.end.seconds(), e.segmentId);
    }
    return std::move(builder).finish();
}

// Brings `document` to `items` after the runs `first` … `first + count - 1` became the `replacement` items from
// `first` (their words read through `text`): built whole when `whole` or when every run changed, else just those
// runs replaced; every run then takes its item's times, which a cut or a pause edit before it moves.
template <class Text> void update_document(TranscriptDocument& document, const TranscriptItems& items, int first,
                                           int count, int replacement, bool whole, const Text& text) {
    if (whole || (first == 0 && count == static_cast<int>(document.runs().size()))) {
        document = whole_document(items, text);
        return;
    }
    if (count > 0 || replacement > 0) {
        std::vector<TranscriptDocument::Unit> units;
        units.reserve(static_cast<std::size_t>(replacement));
        for (int i = first; i < first + replacement; ++i) {
            const model::TranscriptElement& e = items[static_cast<std::size_t>(i)];
            const TranscriptDocument::Kind kind = unit_kind(e.kind);
            units.push_back({kind, kind == TranscriptDocument::Kind::word ? text(e) : std::u16string(),
                             e.timeline.start.seconds(), e.timeline.end.seconds(), e.segmentId});
        }
        document.replaceUnits(first, count, std::move(units));
    }
    std::vector<std::pair<double, double>> times;
    times.reserve(items.size());
    for (const model::TranscriptElement& e : items)
        times.emplace_back(e.timeline.start.seconds(), e.timeline.end.seconds());
    document.setTimes(times);
}

// Whether two elements take the same room in the text, so one's measured size holds for the other. A word without
// text shows words looked up elsewhere (or a draft's typing): never taken as the same.
inline bool same_room(const model::TranscriptElement& a, const model::TranscriptElement& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == "word") return !a.text.empty() && a.text == b.text;
    if (a.kind == "deleted") return a.text == b.text;
    if (a.kind == "pause") return (a.source.end > a.source.start) == (b.source.end > b.source.start);
    return true;
}

// Whether a kept item's run reads differently as `b` than as `a` by their elements alone; none for a word without
// text, which shows words looked up elsewhere (or a draft's typing).
inline std::optional<bool> text_changed(const model::TranscriptElement& a, const model::TranscriptElement& b) {
    if (a.kind != b.kind || a.segmentId != b.segmentId) return true;
    if (b.kind != "word") return false;
    if (a.text != b.text) return true;
    if (b.text.empty()) return std::nullopt;
    return false;
}

// Compares `next` with the `earlier` items: the items that keep their place are the longest runs of equal ids at
// the front and at the back, the rest are matched by id (a moved clip keeps its elements' sizes).
// `textChanged(old index, a, b)` tells whether a kept item's run reads differently. Asked, it tells which earlier
// ids no new item has, when few.
template <class TextChanged> ItemComparison compare_items(const TranscriptItems& earlier,
                                                          const std::vector<const model::TranscriptElement*>& next,
                                                          const TextChanged& textChanged, bool tellGone = false) {
    const std::size_t oldCount = earlier.size();
    const std::size_t newCount = next.size();
    std::size_t front = 0;
    while (front < oldCount && front < newCount && earlier[front].id == next[front]->id) ++front;
    std::size_t back = 0;
    while (back < oldCount - front && back < newCount - front &&
           earlier[oldCount - 1 - back].id == next[newCount - 1 - back]->id)
        ++back;

    ItemComparison compared;
    compared.sameAs.assign(newCount, -1);
    compared.firstChanged = front;
    for (std::size_t i = 0; i < front; ++i) {
        if (same_room(earlier[i], *next[i])) compared.sameAs[i] = static_cast<int>(i);
        if (i < compared.firstChanged && textChanged(i, earlier[i], *next[i])) compared.firstChanged = i;
    }
    compared.unchangedBack = back;
    for (std::size_t k = 0; k < back; ++k) {
        const std::size_t o = oldCount - 1 - k;
        const std::size_t n = newCount - 1 - k;
        if (same_room(earlier[o], *next[n])) compared.sameAs[n] = static_cast<int>(o);
        if (k < compared.unchangedBack && textChanged(o, earlier[o], *next[n])) compared.unchangedBack = k;
    }
    std::unordered_map<std::string_view, std::size_t> byId;
    for (std::size_t j = front; j < oldCount - back; ++j) byId.emplace(earlier[j].id, j);
    for (std::size_t i = front; i < newCount - back; ++i) {
        const auto found = byId.find(next[i]->id);
        if (found == byId.end()) continue;
        const std::size_t j = found->second;
        byId.erase(found);
        if (same_room(earlier[j], *next[i])) compared.sameAs[i] = static_cast<int>(j);
    }
    // The ids left went, unless met again at the front or the back: an id may stand for more than one item.
    constexpr std::size_t kFewGone = 8;
    if (tellGone && byId.size() <= kFewGone) {
        std::vector<std::string_view> gone;
        for (const auto& [id, j] : byId) gone.push_back(id);
        const auto metAgain = [&](std::size_t i) { std::erase(gone, std::string_view(next[i]->id)); };
        for (std::size_t i = 0; i < front && !gone.empty(); ++i) metAgain(i);
        for (std::size_t i = newCount - back; i < newCount && !gone.empty(); ++i) metAgain(i);
        compared.gone = std::move(gone);
    }
    return compared;
}

}  // namespace tessary::app::detail
