#include "editcore/core/compile/plan_json.hpp"

#include <cassert>
#include <string_view>
#include <type_traits>
#include <vector>

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::compile {
namespace {

// Record emitters: each names its members through a sink, in ascending byte order of the key, which is the
// order in which snapshot text shows them. ValueSink builds a value tree (where order does not matter);
// TextSink prints in call order, so the order here is what makes both forms give the same text.
template <class S> void emit(S& s, const time::MediaTime& time) {
    s.signed_integer("timescale", time.timescale);
    s.signed_integer("value", time.value);
}

template <class S> void emit(S& s, const time::TimeRange& range) {
    s.record("end", range.end);
    s.record("start", range.start);
}

template <class S> void emit(S& s, const RenderClip& clip) {
    s.string("assetId", clip.asset_id);
    s.unsigned_integer("colorIndex", clip.color_index);
    s.string("id", clip.id);
    s.string("occurrenceId", clip.occurrence_id);
    s.record("originalSource", clip.original_source);
    s.record("source", clip.source);
    s.record("timeline", clip.timeline);
}

// The last members a span and a media overlay piece share.
template <class S, class Piece> void emit_placement(S& s, const Piece& piece) {
    s.record("source", piece.source);
    s.record("timeline", piece.timeline);
    s.document_record("transform", piece.transform);
    s.number("volume", piece.volume);
}

template <class S> void emit(S& s, const RenderSpan& span) {
    s.string("assetId", span.asset_id);
    s.string("id", span.id);
    s.string("occurrenceId", span.occurrence_id);
    s.boolean("playAudio", span.play_audio);
    s.string("segmentId", span.segment_id);
    s.boolean("showVideo", span.show_video);
    emit_placement(s, span);
}

template <class S> void emit(S& s, const RenderOverlay& overlay) {
    s.string("assetId", overlay.asset_id);
    s.string("id", overlay.id);
    s.string("overlayId", overlay.overlay_id);
    s.string("parentId", overlay.parent_id);
    s.boolean("playAudio", overlay.play_audio);
    s.boolean("showVideo", overlay.show_video);
    emit_placement(s, overlay);
}

template <class S> void emit(S& s, const RenderText& text) {
    s.record("elapsedAtStart", text.elapsed_at_start);
    s.number("fontSize", text.font_size);
    s.strings("graphemes", text.graphemes);
    s.string("id", text.id);
    s.number("maxWidth", text.max_width);
    s.string("overlayId", text.overlay_id);
    s.string("parentId", text.parent_id);
    s.boolean("showVideo", text.show_video);
    s.record("source", text.source);
    s.string("text", text.text);
    s.record("timeline", text.timeline);
    s.document_record("transform", text.transform);
    if (text.typewriter_cps) s.number("typewriterCps", *text.typewriter_cps);
}

template <class S> void emit(S& s, const CaptionReveal& reveal) {
    s.record("at", reveal.at);
    s.unsigned_integer("graphemeCount", reveal.grapheme_count);
}

template <class S> void emit(S& s, const CaptionCue& cue) {
    s.number("fontSize", cue.font_size);
    s.string("id", cue.id);
    s.number("maxWidth", cue.max_width);
    s.records("reveals", cue.reveals);
    s.string("text", cue.text);
    s.record("timeline", cue.timeline);
    s.number("x", cue.x);
    s.number("y", cue.y);
}

// A projected word and a transcript element share their members; an element adds "cutId", "pauseBounds"
// and "sentenceId" in their sorted places.
template <class S, class Unit> void emit_unit(S& s, const Unit& unit, std::string_view kind) {
    constexpr bool is_element = std::is_same_v<Unit, TranscriptElement>;
    s.strings("atomIds", unit.atom_ids);
    if constexpr (is_element) {
        if (unit.cut_id) s.string("cutId", *unit.cut_id);
    }
    s.string("id", unit.id);
    s.string("kind", kind);
    s.string("occurrenceId", unit.occurrence_id);
    s.boolean("partial", unit.partial);
    if constexpr (is_element) {
        if (unit.pause_bounds) s.record("pauseBounds", *unit.pause_bounds);
    }
    s.string("segmentId", unit.segment_id);
    if constexpr (is_element) s.string("sentenceId", unit.sentence_id);
    s.record("source", unit.source);
    s.string("text", unit.text);
    s.record("timeline", unit.timeline);
    s.string("transcriptId", unit.transcript_id);
}

template <class S> void emit(S& s, const ProjectedWord& word) { emit_unit(s, word, timeline::wire_name(word.kind)); }
template <class S> void emit(S& s, const TranscriptElement& element) { emit_unit(s, element, wire_name(element.kind)); }

template <class S> void emit(S& s, const RenderSentence& sentence) {
    s.string("id", sentence.id);
    s.unsigned_integer("index", sentence.index);
    s.string("label", sentence.label);
    s.string("occurrenceId", sentence.occurrence_id);
    s.string("segmentId", sentence.segment_id);
    s.record("timeline", sentence.timeline);
    s.string("transcriptId", sentence.transcript_id);
}

template <class S> void emit(S& s, const RenderPlan& plan) {
    s.document_records("assets", plan.assets);
    s.records("captions", plan.captions);
    s.records("clips", plan.clips);
    s.record("duration", plan.duration);
    s.records("elements", plan.elements);
    s.document_record("output", plan.output);
    s.records("overlays", plan.overlays);
    s.unsigned_integer("revision", plan.revision);
    s.records("sentences", plan.sentences);
    s.records("spans", plan.spans);
    s.records("texts", plan.texts);
    s.records("words", plan.words);
}

class ValueSink {
public:
    void string(std::string_view key, std::string_view value) { set(key, json::Value(value)); }
    void boolean(std::string_view key, bool value) { set(key, json::Value(value)); }
    void unsigned_integer(std::string_view key, std::uint64_t value) { set(key, json::Value(value)); }
    void signed_integer(std::string_view key, std::int64_t value) { set(key, json::Value(value)); }
    void number(std::string_view key, double value) { set(key, json::Value(value)); }
    void strings(std::string_view key, const std::vector<std::string>& values) {
        json::Array array;
        array.reserve(values.size());
        for (const std::string& value : values) array.emplace_back(value);
        set(key, json::Value(std::move(array)));
    }
    template <class T> void record(std::string_view key, const T& value) { set(key, make(value)); }
    template <class T> void records(std::string_view key, const std::vector<T>& values) {
        json::Array array;
        array.reserve(values.size());
        for (const T& value : values) array.push_back(make(value));
        set(key, json::Value(std::move(array)));
    }
    // A record of the project document, in the document's own snapshot form.
    template <class T> void document_record(std::string_view key, const T& value) { set(key, codec::to_value(value)); }
    template <class T> void document_records(std::string_view key, const std::vector<T>& values) {
        set(key, codec::list_to_value(values));
    }

    template <class T> static json::Value make(const T& value) {
        ValueSink sink;
        emit(sink, value);
        return std::move(sink.m_object);
    }

private:
    void set(std::string_view key, json::Value value) { m_object.set(std::string(key), std::move(value)); }

    json::Value m_object = json::Value::object();
};

class TextSink {
public:
    explicit TextSink(std::string& out) : m_object(out) {}

    void string(std::string_view key, std::string_view value) { json::append_string(member(key), value); }
    void boolean(std::string_view key, bool value) { member(key).append(value ? "true" : "false"); }
    void unsigned_integer(std::string_view key, std::uint64_t value) { json::append_unsigned(member(key), value); }
    void signed_integer(std::string_view key, std::int64_t value) { json::append_signed(member(key), value); }
    void number(std::string_view key, double value) { json::append_float(member(key), value); }
    void strings(std::string_view key, const std::vector<std::string>& values) {
        json::ArrayWriter array(member(key));
        for (const std::string& value : values) json::append_string(array.element(), value);
        array.finish();
    }
    template <class T> void record(std::string_view key, const T& value) { write(member(key), value); }
    template <class T> void records(std::string_view key, const std::vector<T>& values) {
        json::ArrayWriter array(member(key));
        for (const T& value : values) write(array.element(), value);
        array.finish();
    }
    template <class T> void document_record(std::string_view key, const T& value) {
        json::print(member(key), codec::to_value(value));
    }
    template <class T> void document_records(std::string_view key, const std::vector<T>& values) {
        json::print(member(key), codec::list_to_value(values));
    }

    template <class T> static void write(std::string& out, const T& value) {
        TextSink sink(out);
        emit(sink, value);
        sink.m_object.finish();
    }

private:
    std::string& member(std::string_view key) {
        assert(key > m_last_key && "plan members must be emitted in ascending key order");
        m_last_key = key;
        return m_object.member(key);
    }

    json::ObjectWriter m_object;
    std::string_view m_last_key;
};

}  // namespace

json::Value render_plan_to_value(const RenderPlan& plan) { return ValueSink::make(plan); }

void append_render_plan_json(std::string& out, const RenderPlan& plan) { TextSink::write(out, plan); }

}  // namespace tessary::compile
