/*
 * Prints a project view, with its measured silences and shots, as lines of text. A first pass over
 * the clips only counts sentences, because the header line states the totals before any clip is
 * printed. After that the sections are appended in a fixed order, and the optional ones are left
 * out when they have nothing to list. The small helpers above decide how a time, a format or a
 * clip name reads.
 */
#include "editcore/agent/describe/outline.hpp"

#include <cmath>
#include <set>
#include <variant>

#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/order/record_order.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/walkers.hpp"

namespace tessary::agent::view {
namespace {

constexpr std::size_t kLongestPauses = 5;
constexpr std::size_t kLongestSilences = 12;
constexpr std::size_t kShownShots = 20;
// A volume this close to 1 counts as unchanged, so a tiny rounding difference does not print a
// volume flag.
constexpr double kVolumeTolerance = 1e-9;
constexpr std::string_view kDash = "\u2013";

// Whether the sentence holds at least one unit of the given kind; false for a sentence without
// units.
template <class Unit> bool has(const ViewSentence& sentence) {
    for (const auto& unit : sentence.units)
        if (std::holds_alternative<Unit>(unit)) return true;
    return false;
}

std::string plural(std::size_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Portrait adds nothing to the header, so a header without a format part means portrait. The last
// return serves a value outside the named presets.
std::string format_part(timeline::OutputPreset preset) {
    switch (preset) {
    case timeline::OutputPreset::portrait: return "";
    case timeline::OutputPreset::vertical45: return " \u00b7 format vertical45 4:5 (1080x1350)";
    case timeline::OutputPreset::square: return " \u00b7 format square 1:1 (1080x1080)";
    case timeline::OutputPreset::landscape: return " \u00b7 format landscape 16:9 (1920x1080)";
    }
    return "";
}

// The start of the first playing word, even when a pause or a cut comes before it. A sentence of
// pauses alone takes the start of its first pause. With cut words and no playing word it reads
// "cut", also when a pause remains.
std::string sentence_time(const ViewClip& clip, const ViewSentence& sentence) {
    for (const auto& unit : sentence.units)
        if (const auto* word = std::get_if<WordUnit>(&unit)) return seconds_text(start_of(clip, *word));
    if (has<PauseUnit>(sentence) && !has<CutUnit>(sentence))
        for (const auto& unit : sentence.units)
            if (const auto* pause = std::get_if<PauseUnit>(&unit)) return seconds_text(start_of(clip, *pause));
    return "cut";
}

// Silences and shots name their clip by segment id, while the reader sees aliases. An id that no
// clip in the view has prints as "?".
std::string clip_alias(const ProjectView& view, const std::string& segment_id) {
    for (const auto& clip : view.clips)
        if (clip.segment_id == segment_id) return clip.alias;
    return "?";
}

std::string span_text(double start, double end) { return "[" + seconds_text(start) + "-" + seconds_text(end) + "]"; }

}  // namespace

std::string outline(const ProjectView& view, const std::vector<lib::SilenceSpan>& silences,
                    const std::vector<lib::ShotSpan>& shots) {
    // Sets of keys, not counters, so a sentence that appears in several clips is counted once. A
    // sentence that plays in one clip and is cut in another counts as playing.
    std::set<SentenceKey> shown;
    std::set<SentenceKey> playing;
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences) {
            const bool words = has<WordUnit>(sentence);
            // Leaves out sentences made of pauses alone, since they hold no words to count as
            // playing or cut. Whatever enters playing also enters shown, which keeps the
            // subtraction below from wrapping around.
            if (!has<PauseUnit>(sentence) || words || has<CutUnit>(sentence)) shown.insert(key_of(sentence));
            if (words) playing.insert(key_of(sentence));
        }
    std::string out = "Project " + quote(view.title) + " \u00b7 " + seconds_text(view.duration) + " s" +
                      format_part(view.preset) + " \u00b7 captions " + (view.captions ? "on" : "off") + " \u00b7 " +
                      plural(playing.size(), "sentence") + " in the video";
    // With 5 shown keys of which 3 play, the header says "3 sentences in the video" and then "(2
    // sentences already cut, marked [cut], not counted)".
    if (shown.size() > playing.size())
        out += " (" + plural(shown.size() - playing.size(), "sentence") + " already cut, marked [cut], not counted)";
    out += '\n';

    for (const auto& clip : view.clips) {
        out += clip.alias + " " + quote(clip.name) + (clip.image ? " (image)" : "") + " " + seconds_text(clip.start) +
               std::string(kDash) + seconds_text(clip.end) + " s";
        // Only departures from the usual state are listed, so a clip without flags has sound and
        // picture on and volume 1. An image is not flagged for missing sound.
        std::vector<std::string> flags;
        if (!clip.sound && !clip.image) flags.emplace_back("sound off");
        if (!clip.picture) flags.emplace_back("picture off");
        if (clip.follow_subject) flags.emplace_back("follows subject");
        if (std::abs(clip.volume - 1) > kVolumeTolerance) flags.push_back("volume " + volume_text(clip.volume));
        if (!flags.empty()) out += " (" + agent::detail::join(flags, ", ") + ")";
        out += '\n';
        for (const auto& sentence : clip.sentences)
            out += "  " + sentence.alias + " [" + sentence_time(clip, sentence) + "] " + sentence_text(sentence) + "\n";
    }
    for (const auto& text : view.texts) {
        out += text.alias + " text " + quote(text.text) + " " + seconds_text(text.start) + std::string(kDash) +
               seconds_text(text.start + text.seconds) + " s, " + std::string(position_word(text.position_y));
        if (text.typewriter) out += ", typewriter " + seconds_text(*text.typewriter);
        out += '\n';
    }
    for (const auto& overlay : view.overlays)
        out += overlay.alias + " overlay " + quote(overlay.name) + " " + seconds_text(overlay.start) +
               std::string(kDash) + seconds_text(overlay.start + overlay.seconds) + " s\n";

    // The two functions passed here give the length of a pause and its start; at most
    // kLongestPauses are asked for.
    const auto pauses = order::top_longest(
        long_pauses(view.clips), kLongestPauses, [](const LongPause& p) { return p.length; },
        [](const LongPause& p) { return p.start; });
    if (!pauses.empty()) {
        std::vector<std::string> items;
        for (const auto& pause : pauses)
            items.push_back(seconds_text(pause.length) + "s at " + span_text(pause.start, pause.end) + " in " +
                            pause.sentence);
        out += "Longest pauses: " + agent::detail::join(items, "; ") + "\n";
    }
    if (!silences.empty()) {
        // A silence stores no length, so it is computed from its ends, here for choosing and again
        // below for printing.
        const auto longest = order::top_longest(
            silences, kLongestSilences, [](const lib::SilenceSpan& s) { return s.end - s.start; },
            [](const lib::SilenceSpan& s) { return s.start; });
        std::vector<std::string> items;
        for (const auto& silence : longest)
            items.push_back(seconds_text(silence.end - silence.start) + "s at " +
                            span_text(silence.start, silence.end) + " in " + clip_alias(view, silence.clip));
        out += "Silent stretches (measured sound, not the transcript): " + agent::detail::join(items, "; ") + "\n";
    }
    if (!shots.empty()) {
        std::vector<std::string> items;
        // Shots are not ranked: the first kShownShots are printed in the order given.
        for (std::size_t i = 0; i < shots.size() && i < kShownShots; ++i) {
            const auto& shot = shots[i];
            std::string item = span_text(shot.start, shot.end) + " in " + clip_alias(view, shot.clip);
            // A shot without measurements prints only its span and clip. With them, sharpness and
            // stability are printed, while the face and eye scores appear only where they have a
            // value.
            if (shot.quality) {
                std::vector<std::string> scores{"sharpness " + hundredths_text(shot.quality->sharpness)};
                if (shot.quality->face_quality)
                    scores.push_back("faceQuality " + hundredths_text(*shot.quality->face_quality));
                if (shot.quality->eyes_open) scores.push_back("eyesOpen " + hundredths_text(*shot.quality->eyes_open));
                scores.push_back("stability " + hundredths_text(shot.quality->stability));
                item += " (" + agent::detail::join(scores, ", ") + ")";
            }
            items.push_back(std::move(item));
        }
        // The count covers the whole list, not just the printed part: 25 shots give "25 in the
        // video", 20 items and then "5 more".
        out += "Shots (measured picture; quality 0-1, higher is better): " + std::to_string(shots.size()) +
               " in the video; " + agent::detail::join(items, "; ");
        if (shots.size() > kShownShots) out += "; " + std::to_string(shots.size() - kShownShots) + " more";
        out += '\n';
    }
    // Explains the marks used above and is printed for an empty project too. It has to change
    // together with the code that writes those marks.
    out +=
        "Notation: [12.5] is when a sentence starts, in seconds of the edited video; [cut] is a sentence already "
        "cut from the video; [40-42.5] is when a pause plays. ~~cut words~~, {hidden from captions}, (0.8s) "
        "pause, | caption break.\n";
    return out;
}

}  // namespace tessary::agent::view
