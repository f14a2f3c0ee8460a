#include "TessaryApp/core/chat/chat_reply_words.hpp"

#include "TessaryApp/core/chat/chat_outline_names.hpp"
#include "TessaryApp/core/chat/chat_pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessary::chat {
namespace {

using Groups = ChatPattern::Groups;
constexpr auto CI = ChatPattern::caseInsensitive;

std::optional<double> number_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string without_seconds(std::string text) {
    constexpr std::string_view kSuffix = " seconds";
    if (text.ends_with(kSuffix)) text.resize(text.size() - kSuffix.size());
    return text;
}

}  // namespace

std::string timeText(double x, bool tenths) {
    if (x < 60) {
        if (!tenths && x == std::floor(x)) return std::to_string(static_cast<long long>(x)) + " seconds";
        return format("%.1f", x) + " seconds";
    }
    const long long minutes = static_cast<long long>(x) / 60;
    const double rest = x - 60.0 * static_cast<double>(minutes);
    if (!tenths && x == std::floor(x)) {
        char text[64];
        std::snprintf(text, sizeof text, "%lld:%02d", minutes, static_cast<int>(rest));
        return text;
    }
    return std::to_string(minutes) + ":" + format("%04.1f", rest);
}

std::string clockTimes(std::string_view text) {
    static const ChatPattern durations(R"((?<![\d.,:])\b(\d+(?:\.\d+)?)(\s?)(seconds?|secs?|s)\b)", CI);
    return durations.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const std::optional<double> value = number_of(g[1]);
        if (!value || *value < 60 || *value >= 9.2e18) return std::nullopt;
        const bool spaced = g[2] && !g[2]->empty();
        if (spaced || std::fmod(*value, 10.0) != 0 || g[1]->find('.') != std::string::npos)
            return timeText(*value, false);
        return std::nullopt;
    });
}

std::string plainTimes(std::string_view given) {
    std::string text(given);
    if (text.find('[') != std::string::npos || text.find("s)") != std::string::npos) {
        static const ChatPattern pauses(R"(\s*\(\d+(?:\.\d+)?s\))");
        static const ChatPattern cuts(R"(\s*\[cut\])", CI);
        static const ChatPattern ranges(R"(\[(\d+(?:\.\d+)?)\]\s*(?:[-–—]|to)\s*\[(\d+(?:\.\d+)?)\])", CI);
        static const ChatPattern brackets(
            R"((?:\b(at|from|to|until|till|around|about|near|by|after|before|since|between|and|or)\s+)?\[(\d+(?:\.\d+)?)(?:\s*[-–]\s*(\d+(?:\.\d+)?))?\](?!\())",
            CI);
        text = pauses.replaceAll(text, "");
        text = cuts.replaceAll(text, "");
        text = ranges.replaceAll(text, "[$1-$2]");
        text = brackets.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
            const std::optional<double> start = number_of(g[2]);
            if (!start) return std::nullopt;
            const std::optional<double> end = number_of(g[3]);
            if (g[3] && !end) return std::nullopt;
            const std::string single = timeText(*start, false);
            if (!end) return g[1] ? *g[1] + " " + single : "(at " + single + ")";
            const std::string from = *start < 60 && *end < 60 ? without_seconds(single) : single;
            const std::string to = timeText(*end, false);
            if (!g[1]) return "(" + from + " to " + to + ")";
            const std::string word = lower(*g[1]);
            if (word == "between") return *g[1] + " " + from + " and " + to;
            if (word == "at" || word == "from")
                return std::string(std::isupper(static_cast<unsigned char>((*g[1])[0])) ? "From" : "from") + " " +
                       from + " to " + to;
            return *g[1] + " " + from + " to " + to;
        });
    }
    return clockTimes(text);
}

std::string plainOperations(std::string_view given) {
    static const ChatPattern targets(R"(\b(?:before|from)\d)");
    std::string text(given);
    if (text.find('_') == std::string::npos && !targets.found(text)) return text;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kWords{{
        {"cut_fillers", "cut filler words"},
        {"keep_only", "keep only"},
        {"tighten_pauses", "tighten pauses"},
        {"remove_dead_air", "remove dead air"},
        {"fit_length", "fit to a length"},
        {"make_rough_reel", "make a rough reel"},
        {"set_pause", "set pause length"},
        {"move_clip", "move a clip"},
        {"set_clip", "change a clip"},
        {"hide_caption", "hide caption words"},
        {"caption_break", "caption line break"},
        {"add_text", "add text"},
        {"edit_text", "edit text"},
        {"style_text", "style text"},
    }};
    for (const auto& [name, words] : kWords) {
        if (text.find(name) == std::string::npos) continue;
        text = replaced(std::move(text), "`" + std::string(name) + "`", words);
        const ChatPattern bare("\\b" + std::string(name) + "\\b");
        text = bare.replaceAll(text, words);
    }
    static const ChatPattern span(R"(\bfrom(\d+(?:\.\d+)?)\s*[-–]\s*(\d+(?:\.\d+)?)\b)");
    text = span.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const auto a = number_of(g[1]);
        const auto b = number_of(g[2]);
        if (!a || !b) return std::nullopt;
        return "from " + timeText(*a, false) + " to " + timeText(*b, false);
    });
    static const ChatPattern single(R"(\b(before|from)(\d+(?:\.\d+)?)\b)");
    return single.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const auto x = number_of(g[2]);
        if (!x) return std::nullopt;
        if (*g[1] == "before") return "the first " + timeText(*x, false);
        return "from " + timeText(*x, false) + " on";
    });
}

std::string plainReply(std::string_view reply, const std::optional<std::string>& outline) {
    std::string text = plainOperations(plainTimes(reply));
    static const ChatPattern anyId(R"(\b(?:[scto]\d+[a-z]?|(?:last|first)\d+|sentence-[0-9a-z-]+)\b)", CI);
    if (!anyId.found(text)) return text;
    const ChatOutlineNames names(outline.value_or(""));

    static const ChatPattern ranges(R"(\b(s\d+[a-z]?)\s*[-–]\s*s?(\d+[a-z]?)\b)", CI);
    text = ranges.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
        const auto first = names.quote(*g[1]);
        const auto last = names.quote("s" + *g[2]);
        if (first && last) return "the sentences from " + *first + " to " + *last;
        return std::string("those sentences");
    });
    static const ChatPattern lists(R"(\bs\d+[a-z]?(?:\s*,\s*(?:and\s+)?s\d+[a-z]?|\s+and\s+s\d+[a-z]?)+\b)", CI);
    text = lists.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
        std::vector<std::string> quotes;
        size_t count = 0;
        bool all = true;
        for (std::string piece : split_white_space(replaced(*g[0], ",", " "))) {
            if (lower(piece) == "and") continue;
            ++count;
            const auto quote = names.quote(piece);
            if (quote)
                quotes.push_back(*quote);
            else
                all = false;
        }
        if (!all) return std::to_string(count) + " sentences";
        std::string joined;
        const size_t shown = count > 5 ? 3 : count;
        for (size_t i = 0; i < shown; ++i) {
            if (i > 0) joined += (count <= 5 && i + 1 == shown) ? " and " : ", ";
            joined += quotes[i];
        }
        if (count > 5) joined += " and " + std::to_string(count - 3) + " more";
        return joined;
    });
    static const ChatPattern ends(R"(\b(last|first)(\d+)\b)", CI);
    text = ends.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        long long n = 1;
        const auto [end, error] = std::from_chars(g[2]->data(), g[2]->data() + g[2]->size(), n);
        if (error != std::errc{} || end != g[2]->data() + g[2]->size()) n = 1;
        return "the " + lower(*g[1]) + " " + (n == 1 ? std::string("sentence") : std::to_string(n) + " sentences");
    });
    static const ChatPattern internal(R"(\bsentence-[0-9a-z-]+\b)", CI);
    text = internal.replaceAll(text, "that sentence");
    static const ChatPattern sentence(R"(\b(s\d+[a-z]?)\b)", CI);
    text = sentence.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
        return names.quote(*g[1]).value_or("that sentence");
    });
    const auto named = [&](const char* pattern, const std::map<std::string, std::string>& table, const char* noun) {
        const ChatPattern ids(pattern, CI);
        text = ids.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
            const auto found = table.find(lower(*g[1]));
            if (found == table.end()) return "that " + std::string(noun);
            return std::string(noun) + " \u201c" + found->second + "\u201d";
        });
    };
    named(R"(\b(c\d+)\b)", names.clips, "clip");
    named(R"(\b(t\d+)\b)", names.texts, "text");
    named(R"(\b(o\d+[a-z]?)\b)", names.overlays, "overlay");
    static const ChatPattern such(R"(\b(sentence|clip|text|overlay) that \1\b)", CI);
    static const ChatPattern doubled(R"(\b(clip|text|overlay) \1\b)", CI);
    static const ChatPattern counted(R"(\bsentences? (?:like |such as |including )?(\d+ sentences)\b)", CI);
    static const ChatPattern theThe(R"(\b(the) the\b)", CI);
    text = such.replaceAll(text, "such $1");
    text = doubled.replaceAll(text, "$1");
    text = counted.replaceAll(text, "$1");
    return theThe.replaceAll(text, "$1");
}

std::optional<std::string> clarifyingQuestion(std::string_view message) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
    for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1))
        if (u_isalpha(unicode.char32At(at))) return std::nullopt;
    const std::string quoted =
        grapheme_count(message) < 25 ? std::string(message) : first_graphemes(message, 24) + "\u2026";
    return "What would you like to do with \u201c" + quoted +
           "\u201d? Say what to change, such as \u201ccut the first 10 seconds\u201d.";
}

ChatResult<std::string> requestWithActionName(std::string_view request) {
    auto value = platform::parse_json(request);
    if (!value) return std::unexpected(ChatError::badReply("not JSON"));
    if (!value->is_object()) return std::unexpected(ChatError::badReply("request"));
    value->as_object()["actionName"] = platform::JsonValue("Chat Edit");
    auto text = platform::write_json(*value, platform::JsonStyle::compact);
    if (!text) return std::unexpected(ChatError::badReply("request"));
    return std::move(*text);
}

std::string argumentsJSON(const std::optional<platform::JsonValue>& arguments) {
    if (!arguments) return "{}";
    if (arguments->is_string()) {
        auto parsed = platform::parse_json(arguments->as_string());
        if (parsed && parsed->is_object()) return arguments->as_string();
        return "{}";
    }
    if (arguments->is_object()) return platform::write_json(*arguments, platform::JsonStyle::compact).value_or("{}");
    return "{}";
}

}  // namespace tessary::chat
