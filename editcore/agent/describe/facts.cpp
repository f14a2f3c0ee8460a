/*
 * Turns one snapshot into a single JSON object, drawing on two sources: the render plan gives
 * words, pauses, cues and the duration, and the view built from project and plan gives clips,
 * texts and media. Two lookup tables come first, because a planned word refers to its atoms and
 * its segment by id. The tables hold views of and pointers into the snapshot, so they are good
 * only while it stays unchanged. Each array is filled on its own and moved into the result at the
 * end.
 */
#include "editcore/agent/describe/facts.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "editcore/agent/view/project_view.hpp"

namespace tessary::agent::facts {
namespace {

using view::seconds_of;

json::Value strings(const std::vector<std::string>& items) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

}  // namespace

json::Value facts(const edit::Snapshot& snapshot) {
    const timeline::Project& project = snapshot.project;
    const compile::RenderPlan& plan = snapshot.render_plan;
    // Atom ids are numbered per transcript, so two recordings share them: a text is found by its transcript
    // and its atom together.
    std::map<std::pair<std::string_view, std::string_view>, std::string_view> atom_texts;
    // When an id pair or a segment id occurs twice, the later entry replaces the earlier one.
    for (const auto& transcript : project.transcripts)
        for (const auto& atom : transcript.atoms)
            atom_texts.insert_or_assign({transcript.id.view(), std::string_view(atom.id)}, atom.text);
    std::map<std::string, const timeline::MainSegment*, std::less<>> segments;
    for (const auto& segment : project.main) segments.insert_or_assign(segment.id, &segment);

    json::Value words = json::Value::array();
    json::Value pauses = json::Value::array();
    // One pass splits the placed items into two lists: a pause goes to pauses and skips the word
    // fields, everything else goes to words. Both keep the order of the plan.
    for (const compile::Placed<compile::ProjectedWord> word : plan.words()) {
        const double start = seconds_of(word.timeline.start);
        const double end = seconds_of(word.timeline.end);
        json::Value entry = json::Value::object();
        entry.set("atoms", strings(word->atom_ids));
        entry.set("start", start);
        if (word->kind == timeline::AtomKind::pause) {
            // The length is subtracted in media time and converted once, which avoids the rounding
            // of two separate conversions. If that subtraction gives no value, the difference of
            // the converted seconds stands in.
            const auto length = time::MediaTime::sub(word.timeline.end, word.timeline.start);
            entry.set("seconds", length ? seconds_of(*length) : end - start);
            pauses.push_back(std::move(entry));
            continue;
        }
        std::string original;
        // A word can cover several atoms. Their recorded texts are joined with single spaces, so
        // atoms "can" and "not" give "can not", while caption keeps the text of the word itself.
        // An atom that is not in the table is skipped.
        for (const auto& id : word->atom_ids)
            if (auto text = atom_texts.find({std::string_view(word->transcript_id), std::string_view(id)});
                text != atom_texts.end()) {
                if (!original.empty()) original += ' ';
                original += text->second;
            }
        const auto segment = segments.find(word->segment_id);
        // A word whose segment is not in the main list has no clip state, and then the defaults
        // below apply: picture on, sound on, volume 1.
        const timeline::MainSegment* clip = segment == segments.end() ? nullptr : segment->second;
        entry.set("caption", word->text);
        entry.set("end", end);
        entry.set("original", std::move(original));
        entry.set("partial", word->partial);
        entry.set("picture", clip ? clip->show_video : true);
        entry.set("sound", clip ? clip->play_audio : true);
        entry.set("volume", clip ? clip->volume : 1.0);
        words.push_back(std::move(entry));
    }
    json::Value cues = json::Value::array();
    for (const auto& cue : plan.captions) cues.push_back(cue.text);

    const view::ProjectView view = view::build(project, plan);
    json::Value clips = json::Value::array();
    for (const auto& clip : view.clips) {
        json::Value entry = json::Value::object();
        entry.set("assetId", clip.asset_id);
        entry.set("end", clip.end);
        entry.set("image", clip.image);
        entry.set("name", clip.name);
        entry.set("picture", clip.picture);
        // Counts the sentences the view lists for the clip, not the words that play in it.
        entry.set("sentences", clip.sentences.size());
        entry.set("sound", clip.sound);
        entry.set("start", clip.start);
        entry.set("volume", clip.volume);
        clips.push_back(std::move(entry));
    }
    json::Value texts = json::Value::array();
    for (const auto& text : view.texts) {
        json::Value entry = json::Value::object();
        // The view stores a start and a length, and the end is derived: start 4 with 2.5 seconds
        // gives 6.5. Media entries below keep the length instead.
        entry.set("end", text.start + text.seconds);
        entry.set("pieces", text.overlay_ids.size());
        entry.set("scale", text.transform.scale);
        entry.set("size", text.size);
        entry.set("start", text.start);
        entry.set("text", text.text);
        // The key is written even without a typewriter setting, then holding a default-constructed
        // value, so the entries share one set of keys.
        entry.set("typewriter", text.typewriter ? json::Value(*text.typewriter) : json::Value());
        entry.set("width", text.width);
        entry.set("x", text.transform.x);
        entry.set("y", text.transform.y);
        texts.push_back(std::move(entry));
    }
    json::Value media = json::Value::array();
    for (const auto& overlay : view.overlays) {
        json::Value entry = json::Value::object();
        entry.set("name", overlay.name);
        entry.set("seconds", overlay.seconds);
        entry.set("start", overlay.start);
        media.push_back(std::move(entry));
    }

    json::Value out = json::Value::object();
    out.set("captions", project.caption_settings.enabled);
    out.set("clips", std::move(clips));
    out.set("cues", std::move(cues));
    out.set("duration", seconds_of(plan.duration));
    out.set("format", std::string(timeline::wire_name(view.preset)));
    out.set("media", std::move(media));
    out.set("pauses", std::move(pauses));
    out.set("revision", project.revision);
    out.set("texts", std::move(texts));
    out.set("title", project.title);
    out.set("words", std::move(words));
    return out;
}

}  // namespace tessary::agent::facts
