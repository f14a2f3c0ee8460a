#include "TessaryApp/transcript/models/transcript_preparation.hpp"

#include <unordered_map>
#include <unordered_set>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/detail/transcript_reading.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"

namespace tessary::app {
namespace detail {
namespace {

// Whether the plan lists its elements clip by clip in reel order, each clip's together, every one of them in a
// listed clip: they then show in the order they stand.
bool listed_clip_by_clip(const model::LazyRenderPlan::TranscriptParts& plan) {
    const std::vector<model::TranscriptElement>& elements = plan.elements;
    std::size_t at = 0;
    std::unordered_set<std::string_view> seen;
    for (const model::RenderClip& clip : plan.clips) {
        if (!seen.insert(clip.id).second) continue;  // a clip listed again shows nothing more
        while (at < elements.size() && elements[at].segmentId == clip.id) ++at;
    }
    return at == elements.size();
}

}  // namespace

std::vector<const model::TranscriptElement*> elements_by_clip(const model::LazyRenderPlan::TranscriptParts& plan,
                                                              bool* inPlanOrder) {
    std::vector<const model::TranscriptElement*> ordered;
    ordered.reserve(plan.elements.size());
    const bool listed = listed_clip_by_clip(plan);
    if (inPlanOrder) *inPlanOrder = listed;
    if (listed) {
        for (const model::TranscriptElement& e : plan.elements) ordered.push_back(&e);
        return ordered;
    }
    // One pass groups the elements by clip.
    std::unordered_map<std::string_view, std::vector<const model::TranscriptElement*>> byClip;
    for (const model::TranscriptElement& e : plan.elements) byClip[e.segmentId].push_back(&e);
    for (const model::RenderClip& clip : plan.clips) {
        const auto found = byClip.find(clip.id);
        if (found == byClip.end()) continue;
        ordered.insert(ordered.end(), found->second.begin(), found->second.end());
        byClip.erase(found);
    }
    return ordered;
}

std::u16string shown_text(const model::Project* project, const model::TranscriptElement& element) {
    if (element.kind != "word" || !element.text.empty()) return to_utf16(element.text);
    return to_utf16(recognizedText(project, element.transcriptId, element.atomIds));
}

}  // namespace detail

using detail::compare_items;
using detail::elements_by_clip;
using detail::shown_text;
using detail::text_changed;
using detail::whole_document;

TranscriptPreparation TranscriptPreparation::make(std::shared_ptr<const model::Snapshot> snapshot,
                                                  const TranscriptItems* shown) {
    TranscriptPreparation prepared;
    if (!snapshot) return prepared;
    // The document's runs take megabytes, which cost the thread that first writes them: room for as many as show
    // is written before the elements are asked for, which may mean waiting for them to be read.
    std::vector<TranscriptDocument::Run> room;
    if (shown) {
        constexpr std::size_t kSpare = 256;  // items an edit may add
        room.resize(shown->size() + kSpare);
    }
    bool inPlanOrder = false;
    prepared.ordered = elements_by_clip(snapshot->renderPlan.transcriptParts(), &inPlanOrder);
    // The caption starts read the elements in the plan's order: beside the document's pass when that is its order.
    CueStarts::Builder cueStarts(snapshot);
    const model::Project* project = &snapshot->project;
    const TranscriptItems items(nullptr, nullptr, prepared.ordered);
    const auto text = [&](const model::TranscriptElement& e) { return shown_text(project, e); };
    if (inPlanOrder) {
        prepared.document = whole_document(
            items, text, [&](const model::TranscriptElement& e) { cueStarts.add(e); }, std::move(room));
    } else {
        prepared.document = whole_document(
            items, text, [](const model::TranscriptElement&) {}, std::move(room));
        for (const model::TranscriptElement& e : snapshot->renderPlan.transcriptParts().elements) cueStarts.add(e);
    }
    prepared.cueStarts = std::move(cueStarts).finish();
    if (shown) {
        bool known = true;
        prepared.comparison = compare_items(
            *shown, prepared.ordered,
            [&](std::size_t, const model::TranscriptElement& a, const model::TranscriptElement& b) {
                const std::optional<bool> changed = text_changed(a, b);
                known = known && changed.has_value();
                return changed.value_or(true);
            },
            true);
        // Ids gone from the items are gone from the plan only when the items are all of its elements.
        if (prepared.ordered.size() != snapshot->renderPlan.transcriptParts().elements.size())
            prepared.comparison->gone.reset();
        if (known)
            prepared.comparison->earlier = *shown;
        else
            prepared.comparison.reset();
    }
    prepared.snapshot = std::move(snapshot);
    return prepared;
}

}  // namespace tessary::app
