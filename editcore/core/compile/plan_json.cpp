#include "editcore/core/compile/plan_json.hpp"

#include <string>
#include <vector>

#include "editcore/core/codec/record_writer.hpp"

namespace tessary::compile {
namespace {

using json::Value;

Value strings_value(const std::vector<std::string>& values) {
    json::Array array;
    array.reserve(values.size());
    for (const std::string& value : values)
        array.emplace_back(value);
    return Value(std::move(array));
}

template <class T, class Write>
Value list_value(const std::vector<T>& records, Write write) {
    json::Array array;
    array.reserve(records.size());
    for (const T& record : records)
        array.push_back(write(record));
    return Value(std::move(array));
}

Value clip_value(const RenderClip& clip) {
    Value v = Value::object();
    v.set("id", clip.id);
    v.set("occurrenceId", clip.occurrence_id);
    v.set("assetId", clip.asset_id);
    v.set("originalSource", codec::to_value(clip.original_source));
    v.set("source", codec::to_value(clip.source));
    v.set("timeline", codec::to_value(clip.timeline));
    v.set("colorIndex", clip.color_index);
    return v;
}

// The members a span and a media overlay piece share, after their ids.
template <class Piece>
void add_placement(Value& v, const Piece& piece) {
    v.set("assetId", piece.asset_id);
    v.set("source", codec::to_value(piece.source));
    v.set("timeline", codec::to_value(piece.timeline));
    v.set("showVideo", piece.show_video);
    v.set("playAudio", piece.play_audio);
    v.set("volume", piece.volume);
    v.set("transform", codec::to_value(piece.transform));
}

Value span_value(const RenderSpan& span) {
    Value v = Value::object();
    v.set("id", span.id);
    v.set("segmentId", span.segment_id);
    v.set("occurrenceId", span.occurrence_id);
    add_placement(v, span);
    return v;
}

Value overlay_value(const RenderOverlay& overlay) {
    Value v = Value::object();
    v.set("id", overlay.id);
    v.set("overlayId", overlay.overlay_id);
    v.set("parentId", overlay.parent_id);
    add_placement(v, overlay);
    return v;
}

Value text_value(const RenderText& text) {
    Value v = Value::object();
    v.set("id", text.id);
    v.set("overlayId", text.overlay_id);
    v.set("parentId", text.parent_id);
    v.set("text", text.text);
    v.set("graphemes", strings_value(text.graphemes));
    v.set("source", codec::to_value(text.source));
    v.set("timeline", codec::to_value(text.timeline));
    v.set("elapsedAtStart", codec::to_value(text.elapsed_at_start));
    if (text.typewriter_cps)
        v.set("typewriterCps", *text.typewriter_cps);
    v.set("fontSize", text.font_size);
    v.set("maxWidth", text.max_width);
    v.set("transform", codec::to_value(text.transform));
    v.set("showVideo", text.show_video);
    return v;
}

Value reveal_value(const CaptionReveal& reveal) {
    Value v = Value::object();
    v.set("at", codec::to_value(reveal.at));
    v.set("graphemeCount", reveal.grapheme_count);
    return v;
}

Value caption_value(const CaptionCue& cue) {
    Value v = Value::object();
    v.set("id", cue.id);
    v.set("text", cue.text);
    v.set("timeline", codec::to_value(cue.timeline));
    v.set("x", cue.x);
    v.set("y", cue.y);
    v.set("fontSize", cue.font_size);
    v.set("maxWidth", cue.max_width);
    v.set("reveals", list_value(cue.reveals, reveal_value));
    return v;
}

// The members a projected word and a transcript element share.
template <class Unit>
Value unit_value(const Unit& unit, std::string_view kind) {
    Value v = Value::object();
    v.set("id", unit.id);
    v.set("occurrenceId", unit.occurrence_id);
    v.set("segmentId", unit.segment_id);
    v.set("transcriptId", unit.transcript_id);
    v.set("atomIds", strings_value(unit.atom_ids));
    v.set("text", unit.text);
    v.set("kind", kind);
    v.set("source", codec::to_value(unit.source));
    v.set("timeline", codec::to_value(unit.timeline));
    v.set("partial", unit.partial);
    return v;
}

Value word_value(const ProjectedWord& word) { return unit_value(word, timeline::wire_name(word.kind)); }

Value element_value(const TranscriptElement& element) {
    Value v = unit_value(element, wire_name(element.kind));
    if (element.cut_id)
        v.set("cutId", *element.cut_id);
    if (element.pause_bounds)
        v.set("pauseBounds", codec::to_value(*element.pause_bounds));
    v.set("sentenceId", element.sentence_id);
    return v;
}

Value sentence_value(const RenderSentence& sentence) {
    Value v = Value::object();
    v.set("id", sentence.id);
    v.set("label", sentence.label);
    v.set("occurrenceId", sentence.occurrence_id);
    v.set("segmentId", sentence.segment_id);
    v.set("transcriptId", sentence.transcript_id);
    v.set("index", sentence.index);
    v.set("timeline", codec::to_value(sentence.timeline));
    return v;
}

}  // namespace

Value render_plan_to_value(const RenderPlan& plan) {
    Value v = Value::object();
    v.set("revision", plan.revision);
    v.set("duration", codec::to_value(plan.duration));
    v.set("output", codec::to_value(plan.output));
    v.set("assets", codec::list_to_value(plan.assets));
    v.set("clips", list_value(plan.clips, clip_value));
    v.set("spans", list_value(plan.spans, span_value));
    v.set("overlays", list_value(plan.overlays, overlay_value));
    v.set("texts", list_value(plan.texts, text_value));
    v.set("captions", list_value(plan.captions, caption_value));
    v.set("words", list_value(plan.words, word_value));
    v.set("elements", list_value(plan.elements, element_value));
    v.set("sentences", list_value(plan.sentences, sentence_value));
    return v;
}

}  // namespace tessary::compile
