/*
 * Prepares model output for display while it is still arriving. `visibleText` runs a reply through
 * a fixed chain of patterns that drop hidden blocks, control tokens and, until the reply is final,
 * anything at the end that may be incomplete. `progressText` is independent of it and maps an
 * operation name to a status line.
 */
#include "TessaryApp/core/chat/chat_live_text.hpp"

#include "TessaryApp/core/chat/chat_pattern.hpp"

#include <array>
#include <utility>

namespace tessary::chat {
namespace {

// The `$` alternatives also remove a block whose closing marker has not arrived: "Hi <think>let
// me" leaves "Hi ".
const ChatPattern& blocks() {
    static const ChatPattern pattern(
        R"(<\|channel\|?>.*?(?:<channel\|>|<\|channel\|>|$)|<think>.*?(?:</think>|$)|<\|think\|>)",
        ChatPattern::caseInsensitive | ChatPattern::dotAll);
    return pattern;
}

const ChatPattern& tokens() {
    static const ChatPattern pattern(R"(<\|[a-z_]*\|?>|<[a-z_]+\|>|</?(?:start_of_turn|end_of_turn|eos|bos|pad)>)",
                                     ChatPattern::caseInsensitive);
    return pattern;
}

// Matches a backtick span only if it looks like a call, such as `cut(` or `cut id=`; a single
// quoted word stays visible.
const ChatPattern& inline_calls() {
    static const ChatPattern pattern(
        R"(`[a-z_]+(?:\s*[({]|\s+[a-z_]+\s*[=:])[^`]*(?:`|$)|call:[a-z_]+\{[^}]*(?:\}|$))");
    return pattern;
}

// A token cut off at the end, such as "<|chan", would otherwise show until its remaining
// characters arrive.
const ChatPattern& partial_token() {
    static const ChatPattern pattern(R"(<[|/a-z_]{0,24}$)", ChatPattern::caseInsensitive);
    return pattern;
}

const ChatPattern& partial_word() {
    static const ChatPattern pattern(R"([A-Za-z0-9\-]+$)");
    return pattern;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The text without the word still being written at its end. The word can only be the run of word characters
// that ends the text or its last line terminator, so the pattern reads from where that run starts: tried at every
// word of a long reply, it costs more than all the other filters together.
std::string without_partial_word(std::string text) {
    std::size_t end = text.size();
    // "\r\n" must be tried before "\n"; otherwise the "\r" would stay in front of the terminator
    // and hide the word before it.
    for (const std::string_view terminator : {"\r\n", "\n", "\v", "\f", "\r", "\u0085", "\u2028", "\u2029"})
        if (text.ends_with(terminator)) {
            end -= terminator.size();
            break;
        }
    std::size_t start = end;
    while (start > 0 && is_word_byte(text[start - 1])) --start;
    if (start == end) return text;
    std::string rest = partial_word().replaceFirst(std::string_view(text).substr(start), "");
    text.resize(start);
    return text + rest;
}

}  // namespace

std::string visibleText(std::string_view text, bool isFinal) {
    // Blocks go first: the token pattern also matches the channel markers, and without them the
    // hidden content could no longer be found.
    std::string visible = tokens().replaceAll(blocks().replaceAll(text, ""), "");
    if (!isFinal) {
        visible = inline_calls().replaceAll(visible, "");
        visible = partial_token().replaceFirst(visible, "");
        visible = without_partial_word(std::move(visible));
    }
    return trimmed_white_space(visible, true, isFinal);
}

std::string progressText(std::string_view operation) {
    // The array size must match the rows. A larger number would add empty pairs, and an empty
    // operation name would then return an empty line.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kLines{{
        {"cut", "Cutting speech\u2026"},
        {"cut_fillers", "Cutting filler words\u2026"},
        {"keep_only", "Cutting the rest\u2026"},
        {"restore", "Bringing back speech\u2026"},
        {"fix", "Fixing a caption\u2026"},
        {"hide_caption", "Hiding words from the captions\u2026"},
        {"tighten_pauses", "Adjusting pauses\u2026"},
        {"set_pause", "Adjusting pauses\u2026"},
        {"remove_dead_air", "Removing dead air\u2026"},
        {"fit_length", "Fitting the video to its length\u2026"},
        {"make_rough_reel", "Making a rough reel\u2026"},
        {"move", "Moving sentences\u2026"},
        {"split", "Splitting the clip\u2026"},
        {"mute", "Muting speech\u2026"},
        {"set_clip", "Changing a clip\u2026"},
        {"move_clip", "Moving a clip\u2026"},
        {"reframe", "Changing a clip\u2019s framing\u2026"},
        {"add_text", "Adding text\u2026"},
        {"edit_text", "Changing a text\u2026"},
        {"style_text", "Changing a text\u2026"},
        {"remove", "Removing it\u2026"},
        {"caption_break", "Starting a new caption\u2026"},
        {"captions", "Changing the captions\u2026"},
        {"rename", "Renaming the project\u2026"},
        {"format", "Changing the video\u2019s format\u2026"},
    }};
    // Names must match exactly; an unknown operation gets the general line below.
    for (const auto& [name, line] : kLines)
        if (name == operation) return std::string(line);
    return "Working on the edit\u2026";
}

}  // namespace tessary::chat
