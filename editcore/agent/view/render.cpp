/*
 * Writes a ProjectView out as the text of a script-like file: a header line, a fixed guide, then
 * one project literal with clips, texts and any overlays. render lays out the file and takes the
 * option lists, the sentence notation and the number formats from the smaller functions. Words
 * pass through two layers of escaping, first escape_notation for the marks inside a sentence and
 * then quote for the string literal, so a reader has to undo them in the reverse order. The view
 * is only read, and numbers are rounded on the way out, so the text is less exact than the view.
 */
#include "editcore/agent/view/render.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/hex.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/detail/number_text.hpp"

namespace tessary::agent::view {
namespace {

using agent::detail::fixed;
using agent::detail::join;
using agent::detail::trim_fraction_zeros;

// The fixed guide that follows the header line; it teaches an agent the notation of the file.
constexpr std::string_view kGuide = R"view(
// This file is data: Tessary parses it and never runs it. Keep every id (c1, s1, t1) as it is, also when you move a line.
// Speech: each say() line is one sentence of the recording. say() takes only an id and the words.
//   - Delete words to cut them from the video. ~~words~~ are already cut; remove the ~~ to restore them.
//   - Retype words to change the captions only; the audio stays the same.
//   - {words} play in the video but are hidden from captions.
//   - (0.8s) is a pause: lower the number to shorten it, delete it to remove it.
//   - | starts a new caption at the word right after it: "mix it well | and let it rest" starts a caption at "and". It does not split the clip.
//   - Delete a whole say() line to cut that sentence. Move lines to reorder speech.
// Clips: each clip() block is one clip of the video, with its say() lines.
//   - sound: false mutes the whole clip, picture: false hides its video, volume: 0.5 is half volume.
//   - Move a whole block to reorder clips. Delete a block, with its // comment line, to remove the clip; image clips have no say() lines.
//   - To split a clip, end its block before a say() line and open a new clip() block with the same id.
//   - To mute or hide only some sentences, move them into their own block with the same id:
//     clip("c1", { sound: false }, [ ...the say() lines to mute... ]),
// Texts: start and seconds are timeline seconds of the edited video; a negative start counts back from the end (-3 is the last 3 s).
//   - position is "top", "center" or "bottom". typewriter types the text out at that many characters per second (15 is a good speed); 0 is off.
//   - Add one with text("Words", { start: 2, seconds: 3, position: "center", typewriter: 0 }); delete a text() line to remove it.
//   - Style: size (pixels, default 84), width (0-1 of the video, default 0.9), x (0-1, default 0.5), y (0-1, only for a place between the named positions), scale (default 1).
)view";

// The switch has no default label, so a compiler can warn about a preset without a case. The
// return after it answers for a value that is none of the presets.
std::string_view preset_format(timeline::OutputPreset preset) {
    switch (preset) {
    case timeline::OutputPreset::portrait: return "portrait 9:16 (1080x1920)";
    case timeline::OutputPreset::vertical45: return "vertical45 4:5 (1080x1350)";
    case timeline::OutputPreset::square: return "square 1:1 (1080x1080)";
    case timeline::OutputPreset::landscape: return "landscape 16:9 (1920x1080)";
    }
    return "portrait 9:16 (1080x1920)";
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// Decides whether a sentence line shows its seconds or the word "cut". A word, hidden or not,
// settles it at once. Without words it takes at least one pause and no cut: a pause with a break
// has times, while a pause beside a cut, a lone break or an empty sentence has none.
bool has_times(const ViewSentence& sentence) {
    bool any_pause = false;
    bool only_pauses_and_breaks = true;
    for (const auto& unit : sentence.units) {
        if (std::holds_alternative<WordUnit>(unit)) return true;
        if (std::holds_alternative<PauseUnit>(unit))
            any_pause = true;
        else if (!std::holds_alternative<BreakUnit>(unit))
            only_pauses_and_breaks = false;
    }
    return any_pause && only_pauses_and_breaks;
}

std::string clip_options(const ViewClip& clip) {
    std::vector<std::string> options{"name: " + quote(clip.name)};
    if (clip.image) {
        // The length is rounded once from the unrounded ends, so it can differ from the printed
        // range: 1.04 to 3.06 shows as 1–3.1 but gives 2 seconds.
        options.push_back("image: true, seconds: " + seconds_text(clip.end - clip.start));
        options.push_back("picture: " + std::string(bool_text(clip.picture)));
    } else {
        options.push_back("sound: " + std::string(bool_text(clip.sound)));
        options.push_back("picture: " + std::string(bool_text(clip.picture)));
        options.push_back("volume: " + volume_text(clip.volume));
    }
    return join(options, ", ");
}

std::string text_options(const ViewText& text) {
    // The word is the named place whose band holds position_y. It also sets the default that y is
    // compared with below, so y 0.3 is written as "top" plus y: 0.3, because "top" alone stands
    // for 0.2.
    const auto word = position_word(text.position_y);
    std::vector<std::string> options{"start: " + seconds_text(text.start), "seconds: " + seconds_text(text.seconds),
                                     "position: " + quote(word),
                                     "typewriter: " + (text.typewriter ? seconds_text(*text.typewriter) : "0")};
    const std::array<std::tuple<std::string_view, double, double>, 5> styles{{
        {"size", text.size, 84},
        {"width", text.width, 0.9},
        {"x", text.transform.x, 0.5},
        {"y", text.position_y, position_y(word)},
        {"scale", text.transform.scale, 1},
    }};
    // A style is written only when it differs from its default by more than half of the last
    // decimal style_text keeps. A width of 0.9004 would print as 0.9 anyway and is left out. The
    // defaults must agree with those the guide states.
    for (const auto& [name, value, fallback] : styles)
        if (std::abs(value - fallback) > 0.0005) options.push_back(std::string(name) + ": " + style_text(value));
    return join(options, ", ");
}

}  // namespace

// Rounds to tenths and drops the decimal of a whole result: 2.04 gives "2" and 2.06 gives "2.1".
std::string seconds_text(double seconds) {
    const double r = std::round(seconds * 10) / 10;
    if (r == std::trunc(r)) return fixed(r + 0.0, 0);  // adding +0 turns -0 into 0
    return fixed(r, 1);
}

std::string pause_text(const time::TimeRange& source) {
    // The length comes from the source range, which is the pause as it plays now, so the place of
    // the clip on the timeline does not matter.
    return "(" + pause_length_text(seconds_of(source.end) - seconds_of(source.start)) + "s)";
}

// Unlike seconds_text this keeps the decimal of a whole number, so a pause of one second reads
// (1.0s).
std::string pause_length_text(double seconds) { return fixed(seconds, 1); }

std::string volume_text(double volume) {
    const double r = std::round(volume * 100) / 100;
    if (r == std::trunc(r)) return fixed(r + 0.0, 0);
    std::array<char, 64> buffer{};
    // This form of to_chars writes the shortest digits that read back as the same double, so 0.333
    // rounded to hundredths gives "0.33". That is at most 24 characters, well within the buffer.
    // No terminating zero is written, hence the string ends at result.ptr.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), r);
    return std::string(buffer.data(), result.ptr);
}

// Keeps at most three decimals: 0.9 becomes "0.900" and then "0.9".
std::string style_text(double value) { return trim_fraction_zeros(fixed(std::round(value * 1000) / 1000, 3)); }

// Both limits belong to the centre: 0.35 and 0.6 give "center". The values position_y returns must
// stay inside their own bands, or a named place would come back under another name.
std::string_view position_word(double y) {
    if (y < 0.35) return "top";
    if (y > 0.6) return "bottom";
    return "center";
}

// A word that is neither "top" nor "bottom" counts as the centre.
double position_y(std::string_view word) {
    if (word == "top") return 0.2;
    if (word == "bottom") return 0.7;
    return 0.5;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and
            // would pass as control characters without the cast. With it they are copied
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                hex::append_byte(out, static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Puts a backslash before the characters that carry meaning in a sentence, and before the
// backslash itself so that the step can be undone. The word a|b becomes a\|b here, and quote then
// doubles the backslash in the file.
std::string escape_notation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '{' || c == '}' || c == '~' || c == '|' || c == '(') out += '\\';
        out += c;
    }
    return out;
}

std::string unescape_notation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the backslash and keeps whatever follows it, so two backslashes give one. A lone
        // backslash at the very end has nothing to escape and stays.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// An odd run of backslashes directly before the position means the character is escaped. An even
// run is made of escaped backslashes and leaves the character its meaning. The position must not
// exceed the text's size.
bool is_escaped(std::string_view text, std::size_t position) {
    std::size_t backslashes = 0;
    while (backslashes < position && text[position - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

std::string sentence_text(const ViewSentence& sentence) {
    std::vector<std::string> pieces;
    for (const auto& unit : sentence.units) {
        if (const auto* word = std::get_if<WordUnit>(&unit)) {
            // A hidden word has blank text, so its spoken words are shown within the braces.
            pieces.push_back(is_hidden(*word) ? "{" + escape_notation(word->spoken) + "}"
                                              : escape_notation(word->text));
        } else if (const auto* cut = std::get_if<CutUnit>(&unit)) {
            // Neighbouring cuts read as one group: ~~so we cut this~~. A piece of words never ends with an
            // unescaped ~~, so only a cut piece is joined.
            if (!pieces.empty() && pieces.back().size() >= 5 && pieces.back().ends_with("~~") &&
                !is_escaped(pieces.back(), pieces.back().size() - 2)) {
                // Takes the closing marks off and puts them back after the new text: ~~so~~
                // followed by a cut "we" becomes ~~so we~~. A pause or break between two cuts is a
                // piece of its own and keeps them apart.
                auto& previous = pieces.back();
                previous.resize(previous.size() - 2);
                previous += ' ' + escape_notation(cut->text) + "~~";
            } else {
                pieces.push_back("~~" + escape_notation(cut->text) + "~~");
            }
        } else if (const auto* pause = std::get_if<PauseUnit>(&unit)) {
            pieces.push_back(pause_text(pause->source));
        } else {
            // A break is the one kind left here. A new alternative in ViewUnit would also print as
            // a bar unless it gets its own branch.
            pieces.emplace_back("|");
        }
    }
    return join(pieces, " ");
}

std::string render(const ProjectView& view) {
    std::string out;
    out += "// Tessary project view, revision " + std::to_string(view.revision) + " (" + seconds_text(view.duration) +
           " s, " + std::string(preset_format(view.preset)) +
           "). Apply with: tessary edit <project> --file <this file>\n";
    out += kGuide.substr(1);  // the raw literal starts with the line feed after its delimiter
    out += "import { project, clip, say, text, overlay } from \"tessary\";\n\n";
    out += "export default project({\n";
    out += "  id: " + quote(view.id) + ",\n";
    out += "  revision: " + std::to_string(view.revision) + ",\n";
    out += "  title: " + quote(view.title) + ",\n";
    out += "  captions: " + std::string(bool_text(view.captions)) + ",\n";
    out += "  clips: [\n";
    for (const auto& clip : view.clips) {
        out += "    // " + clip.alias + ": " + seconds_text(clip.start) + "\u2013" + seconds_text(clip.end) + " s\n";
        out += "    clip(" + quote(clip.alias) + ", { " + clip_options(clip) + " }, [";
        // A clip without sentences, such as an image, closes its list on the same line.
        if (clip.sentences.empty()) {
            out += "]),\n";
            continue;
        }
        out += "\n";
        for (const auto& sentence : clip.sentences) {
            out += "      say(" + quote(sentence.alias) + ", " + quote(sentence_text(sentence)) + "), // ";
            // The times kept in a sentence become timeline seconds only through its clip's place,
            // so they are read with start_of and end_of.
            out += has_times(sentence)
                       ? seconds_text(start_of(clip, sentence)) + "\u2013" + seconds_text(end_of(clip, sentence)) + " s"
                       : std::string("cut");
            out += "\n";
        }
        out += "    ]),\n";
    }
    out += "  ],\n";
    out += "  texts: [\n";
    // On-screen text is quoted but not passed through escape_notation, since the marks have a
    // meaning only in say() lines.
    for (const auto& text : view.texts)
        out += "    text(" + quote(text.alias) + ", " + quote(text.text) + ", { " + text_options(text) + " }),\n";
    out += "  ],\n";
    // The overlays list is left out when there are none, whereas clips and texts are written even
    // when empty.
    if (!view.overlays.empty()) {
        out += "  overlays: [\n";
        for (const auto& overlay : view.overlays)
            out += "    overlay(" + quote(overlay.alias) + ", " + quote(overlay.name) +
                   ", { start: " + seconds_text(overlay.start) + ", seconds: " + seconds_text(overlay.seconds) +
                   ", sound: " + std::string(bool_text(overlay.sound)) +
                   ", picture: " + std::string(bool_text(overlay.picture)) + " }),\n";
        out += "  ],\n";
    }
    out += "});\n";
    return out;
}

}  // namespace tessary::agent::view
