#include "editcore/agent/view/project_view.hpp"

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/order/record_order.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::view {
namespace {

using AtomKey = std::pair<std::string, std::string>;  // (transcript id, atom id)

std::map<AtomKey, std::string> word_texts(const timeline::Project& project) {
    std::map<AtomKey, std::string> texts;
    for (const auto& transcript : project.transcripts)
        for (const auto& atom : transcript.atoms)
            if (atom.kind == timeline::AtomKind::word)
                texts.insert_or_assign(AtomKey{transcript.id, atom.id}, atom.text);  // the later one wins
    return texts;
}

const timeline::Asset* find_asset(const timeline::Project& project, std::string_view asset_id) {
    for (const auto& asset : project.assets)
        if (asset.id == asset_id) return &asset;
    return nullptr;
}

std::string clip_name(const timeline::Project& project, const timeline::Asset* asset, std::string_view asset_id) {
    if (auto title = project.asset_titles.find(std::string(asset_id)); title != project.asset_titles.end())
        return title->second;
    if (!asset) return {};
    const auto dot = asset->name.rfind('.');
    if (dot != std::string::npos && dot > 0) return asset->name.substr(0, dot);
    return asset->name;
}

ViewUnit unit_of(const compile::TranscriptElement& element, const std::map<AtomKey, std::string>& texts) {
    switch (element.kind) {
    case compile::ElementKind::word: {
        std::string spoken;
        for (const auto& atom_id : element.atom_ids) {
            auto found = texts.find(AtomKey{element.transcript_id, atom_id});
            if (found == texts.end()) continue;
            if (!spoken.empty()) spoken += ' ';
            spoken += found->second;
        }
        return WordUnit{element.id,
                        element.text,
                        std::move(spoken),
                        element.atom_ids,
                        element.transcript_id,
                        element.occurrence_id,
                        element.segment_id,
                        element.source,
                        seconds_of(element.timeline.start),
                        seconds_of(element.timeline.end)};
    }
    case compile::ElementKind::pause:
        return PauseUnit{element.id,
                         element.atom_ids.front(),
                         element.transcript_id,
                         element.segment_id,
                         element.source,
                         element.pause_bounds.value_or(element.source),
                         seconds_of(element.timeline.start),
                         seconds_of(element.timeline.end)};
    case compile::ElementKind::deleted:
        return CutUnit{element.cut_id.value_or(""), element.segment_id, element.text, element.atom_ids, element.source};
    }
    return BreakUnit{};
}

// The plan's elements and sentences of each segment, in plan order, so that building a view costs one pass
// over the plan rather than one per clip.
struct PlanBySegment {
    std::unordered_map<std::string_view, std::vector<const compile::TranscriptElement*>> elements;
    std::unordered_map<std::string_view, std::vector<const compile::RenderSentence*>> sentences;

    explicit PlanBySegment(const compile::RenderPlan& plan) {
        for (const auto& element : plan.elements) elements[element.segment_id].push_back(&element);
        for (const auto& sentence : plan.sentences) sentences[sentence.segment_id].push_back(&sentence);
    }
    template <class T>
    static const std::vector<const T*>& of(const std::unordered_map<std::string_view, std::vector<const T*>>& map,
                                           std::string_view segment_id) {
        static const std::vector<const T*> kNone;
        auto found = map.find(segment_id);
        return found == map.end() ? kNone : found->second;
    }
};

// The sentences of one segment: its elements in plan order, each joining the segment's last sentence or
// opening the next plan sentence of the segment with its sentence id (found by a cursor that only moves
// forward); an element whose sentence is not found is left out.
std::vector<ViewSentence> sentences_of(const timeline::MainSegment& segment, const PlanBySegment& plan,
                                       const std::map<AtomKey, std::string>& texts, const std::set<AtomKey>& breaks) {
    std::vector<ViewSentence> sentences;
    const auto& plan_sentences = PlanBySegment::of(plan.sentences, segment.id);
    std::size_t cursor = 0;
    for (const auto* element_in_plan : PlanBySegment::of(plan.elements, segment.id)) {
        const auto& element = *element_in_plan;
        if (element.atom_ids.empty()) continue;
        if (sentences.empty() || element.sentence_id != sentences.back().sentence_id) {
            const compile::RenderSentence* found = nullptr;
            while (cursor < plan_sentences.size() && !found) {
                const auto* candidate = plan_sentences[cursor++];
                if (candidate->id == element.sentence_id) found = candidate;
            }
            if (!found) continue;
            sentences.push_back(ViewSentence{found->label,
                                             found->id,
                                             found->occurrence_id,
                                             found->index,
                                             segment.id,
                                             {},
                                             seconds_of(element.timeline.start),
                                             seconds_of(element.timeline.end)});
        }
        auto& sentence = sentences.back();
        sentence.end = seconds_of(element.timeline.end);
        if (element.kind == compile::ElementKind::word &&
            breaks.contains(AtomKey{element.transcript_id, element.atom_ids.front()}))
            sentence.units.emplace_back(BreakUnit{});
        sentence.units.push_back(unit_of(element, texts));
    }
    return sentences;
}

double text_elapsed(const timeline::Project& project, std::string_view overlay_id) {
    for (const auto& overlay : project.overlays)
        if (overlay.id == overlay_id) return overlay.content.is_text() ? seconds_of(overlay.content.text().elapsed) : 0;
    return 0;
}

// Whether `next` continues `previous`: the same text and look, starting where it ends, already typing.
bool continues(const ViewText& previous, const ViewText& next) {
    const auto& a = previous.transform;
    const auto& b = next.transform;
    return next.elapsed > 0 && std::abs(next.start - (previous.start + previous.seconds)) < 0.0015 &&
           next.text == previous.text && next.typewriter == previous.typewriter && next.size == previous.size &&
           next.width == previous.width && a.x == b.x && a.y == b.y && a.scale == b.scale && a.fit == b.fit &&
           a.sphere == b.sphere && a.reframe.has_value() == b.reframe.has_value();
}

std::vector<ViewText> texts_of(const timeline::Project& project, const compile::RenderPlan& plan) {
    std::vector<ViewText> made;
    for (const auto& part : plan.texts) {
        const double start = seconds_of(part.timeline.start);
        const double end = seconds_of(part.timeline.end);
        auto existing = std::ranges::find(made, part.overlay_id, &ViewText::overlay_id);
        if (existing != made.end()) {
            existing->seconds = end - existing->start;
            continue;
        }
        made.push_back(ViewText{part.typewriter_cps,
                                part.transform,
                                "",
                                part.overlay_id,
                                {part.overlay_id},
                                part.parent_id,
                                part.text,
                                start,
                                end - start,
                                part.transform.y,
                                part.font_size,
                                part.max_width,
                                text_elapsed(project, part.overlay_id)});
    }
    order::sort_by_double(made, [](const ViewText& text) { return text.start; });
    std::vector<ViewText> merged;
    for (auto& text : made) {
        if (!merged.empty() && continues(merged.back(), text)) {
            auto& previous = merged.back();
            previous.seconds = text.start + text.seconds - previous.start;
            previous.overlay_ids.insert(previous.overlay_ids.end(), text.overlay_ids.begin(), text.overlay_ids.end());
            continue;
        }
        merged.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < merged.size(); ++i) merged[i].alias = "t" + std::to_string(i + 1);
    return merged;
}

std::vector<ViewOverlay> overlays_of(const timeline::Project& project, const compile::RenderPlan& plan) {
    std::vector<ViewOverlay> made;
    for (const auto& part : plan.overlays) {
        const double start = seconds_of(part.timeline.start);
        const double end = seconds_of(part.timeline.end);
        auto existing = std::ranges::find(made, part.overlay_id, &ViewOverlay::overlay_id);
        if (existing != made.end()) {
            existing->seconds = end - existing->start;
            continue;
        }
        const auto* asset = find_asset(project, part.asset_id);
        made.push_back(ViewOverlay{"", part.overlay_id, asset ? asset->name : std::string(), start, end - start,
                                   part.play_audio, part.show_video});
    }
    order::sort_by_double(made, [](const ViewOverlay& overlay) { return overlay.start; });
    for (std::size_t i = 0; i < made.size(); ++i) made[i].alias = "o" + std::to_string(i + 1);
    return made;
}

}  // namespace

bool is_hidden(const WordUnit& word) { return text::is_blank(word.text); }

double seconds_of(const time::MediaTime& time) {
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

ProjectView build(const timeline::Project& project, const compile::RenderPlan& plan) {
    const auto texts = word_texts(project);
    const PlanBySegment by_segment(plan);
    std::set<AtomKey> breaks;
    for (const auto& pair : project.caption_breaks) breaks.emplace(pair.transcript_id, pair.atom_id);

    ProjectView view;
    view.id = project.id;
    view.title = project.title;
    for (std::size_t k = 0; k < project.main.size(); ++k) {
        const auto& segment = project.main[k];
        const auto* asset = find_asset(project, segment.asset_id);
        ViewClip clip;
        clip.alias = "c" + std::to_string(k + 1);
        clip.segment_id = segment.id;
        clip.occurrence_id = segment.occurrence_id;
        clip.asset_id = segment.asset_id;
        clip.name = clip_name(project, asset, segment.asset_id);
        clip.sentences = sentences_of(segment, by_segment, texts, breaks);
        clip.volume = segment.volume;
        clip.sound = segment.play_audio;
        clip.picture = segment.show_video;
        if (auto placed = std::ranges::find(plan.clips, segment.id, &compile::RenderClip::id);
            placed != plan.clips.end()) {
            clip.start = seconds_of(placed->timeline.start);
            clip.end = seconds_of(placed->timeline.end);
        }
        clip.source = segment.source;
        clip.image = asset && asset->kind == timeline::AssetKind::image;
        clip.has_audio = asset && asset->has_audio;
        clip.follow_subject = segment.transform.reframe.has_value();
        view.clips.push_back(std::move(clip));
    }
    view.texts = texts_of(project, plan);
    view.overlays = overlays_of(project, plan);
    view.revision = project.revision;
    view.duration = seconds_of(plan.duration);
    view.captions = project.caption_settings.enabled;
    view.preset = project.output.preset().value_or(timeline::OutputPreset::portrait);
    return view;
}

std::string word_key(std::string_view word) {
    const auto chars = agent_detail::decode(word);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && !agent_detail::is_alphanumeric(chars[first])) ++first;
    while (last > first && !agent_detail::is_alphanumeric(chars[last - 1])) --last;
    std::u32string kept = chars.substr(first, last - first);
    for (char32_t& c : kept)
        if (c == U'\u2019') c = U'\'';
    return agent_detail::to_lower(utf8::encode(kept));
}

}  // namespace tessary::view
