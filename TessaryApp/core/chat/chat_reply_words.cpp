/*
 * Turns what the model writes into words a person can read, and tidies the JSON that goes with it.
 * A reply goes through ordered passes: bracketed times and long durations, then operation names,
 * then, only if an id is found, the ids of sentences, clips, texts and overlays, looked up in the
 * outline. The order matters within the passes too, since wide patterns such as ranges must run
 * before the single ids they contain. The streaming class applies the same passes to a growing
 * reply and keeps the rewritten parts that later text cannot change.
 */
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

// Accepts the text only if all of it is one finite number: "12.5" gives 12.5, while "12s", an
// empty text and a number out of range give none. A regex group that did not take part in the
// match comes in as none and goes out as none.
std::optional<double> number_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The buffer holds 63 characters and longer output is cut; the values passed in this file are
// below 60.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Lets a range name its unit once, as in "5 to 10 seconds".
std::string without_seconds(std::string text) {
    constexpr std::string_view kSuffix = " seconds";
    if (text.ends_with(kSuffix)) text.resize(text.size() - kSuffix.size());
    return text;
}

}  // namespace

// Below a minute the time is in seconds, from 60 on it is minutes and seconds: 5 gives "5
// seconds", 5.5 "5.5 seconds", 90 "1:30" and 75.5 "1:15.5". `tenths` forces the decimal, so 65
// becomes "1:05.0". There are no hours: 3725 gives "62:05". The value must fit a long long,
// because it is cast to one.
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
    // The width of 4 counts the point and the decimal, so 5.5 is padded to "05.5".
    return std::to_string(minutes) + ":" + format("%04.1f", rest);
}

// Rewrites durations of a minute or more and leaves shorter ones as written. The lookbehind keeps
// a match from starting inside a longer figure, so "1,500 seconds" is not read as 500.
std::string clockTimes(std::string_view text) {
    static const ChatPattern durations(R"((?<![\d.,:])\b(\d+(?:\.\d+)?)(\s?)(seconds?|secs?|s)\b)", CI);
    return durations.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const std::optional<double> value = number_of(g[1]);
        // The upper bound keeps the cast to long long in `timeText` within range.
        if (!value || *value < 60 || *value >= 9.2e18) return std::nullopt;
        const bool spaced = g[2] && !g[2]->empty();
        // A compact form on a round ten stays as it is: "90s" is kept, while "90 seconds" becomes
        // "1:30" and "95s" becomes "1:35".
        if (spaced || std::fmod(*value, 10.0) != 0 || g[1]->find('.') != std::string::npos)
            return timeText(*value, false);
        return std::nullopt;
    });
}

// Drops pause marks such as "(0.5s)" and "[cut]", then puts bracketed times into words: "[12]"
// becomes "(at 12 seconds)", "after [12]" becomes "after 12 seconds" and "[12]-[15]" becomes "(12
// to 15 seconds)". The test on the next lines skips these patterns for a text that can hold none
// of them.
std::string plainTimes(std::string_view given) {
    std::string text(given);
    if (text.find('[') != std::string::npos || text.find("s)") != std::string::npos) {
        static const ChatPattern pauses(R"(\s*\(\d+(?:\.\d+)?s\))");
        static const ChatPattern cuts(R"(\s*\[cut\])", CI);
        static const ChatPattern ranges(R"(\[(\d+(?:\.\d+)?)\]\s*(?:[-–—]|to)\s*\[(\d+(?:\.\d+)?)\])", CI);
        // The closing lookahead leaves a bracket followed by a parenthesis alone, as in a Markdown
        // link.
        static const ChatPattern brackets(
            R"((?:\b(at|from|to|until|till|around|about|near|by|after|before|since|between|and|or)\s+)?\[(\d+(?:\.\d+)?)(?:\s*[-–]\s*(\d+(?:\.\d+)?))?\](?!\())",
            CI);
        text = pauses.replaceAll(text, "");
        text = cuts.replaceAll(text, "");
        // Has to run before the brackets are put into words, or each end of the range would become
        // a time of its own. It also turns a long dash or "to" into the hyphen that the next
        // pattern reads.
        text = ranges.replaceAll(text, "[$1-$2]");
        text = brackets.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
            const std::optional<double> start = number_of(g[2]);
            if (!start) return std::nullopt;
            const std::optional<double> end = number_of(g[3]);
            if (g[3] && !end) return std::nullopt;
            const std::string single = timeText(*start, false);
            if (!end) return g[1] ? *g[1] + " " + single : "(at " + single + ")";
            // The unit is dropped only when both ends are below a minute: 5 and 10 give "5 to 10
            // seconds", but 50 and 70 give "50 seconds to 1:10".
            const std::string from = *start < 60 && *end < 60 ? without_seconds(single) : single;
            const std::string to = timeText(*end, false);
            if (!g[1]) return "(" + from + " to " + to + ")";
            const std::string word = lower(*g[1]);
            if (word == "between") return *g[1] + " " + from + " and " + to;
            // "at" does not read well before a range, so it becomes "from" and keeps its capital:
            // "At [5-10]" gives "From 5 to 10 seconds".
            if (word == "at" || word == "from")
                return std::string(std::isupper(static_cast<unsigned char>((*g[1])[0])) ? "From" : "from") + " " +
                       from + " to " + to;
            return *g[1] + " " + from + " to " + to;
        });
    }
    // Runs last and changes nothing made above: a time under a minute is below its limit, and a
    // longer one no longer carries a unit.
    return clockTimes(text);
}

std::string plainOperations(std::string_view given) {
    static const ChatPattern targets(R"(\b(?:before|from)\d)");
    std::string text(given);
    // Each name in the table holds an underscore, so a text without one, and without a target such
    // as "before10", has nothing to rewrite.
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
        // The quoted form goes first so that its backticks vanish with it. The bare form then
        // needs word boundaries, and as an underscore counts as part of a word, a longer name that
        // merely contains this one is left alone.
        text = replaced(std::move(text), "`" + std::string(name) + "`", words);
        const ChatPattern bare("\\b" + std::string(name) + "\\b");
        text = bare.replaceAll(text, words);
    }
    // Must come before the single form, which would take "from10" out of "from10-20" and strand
    // the rest. The span gives "from 10 seconds to 20 seconds".
    static const ChatPattern span(R"(\bfrom(\d+(?:\.\d+)?)\s*[-–]\s*(\d+(?:\.\d+)?)\b)");
    text = span.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const auto a = number_of(g[1]);
        const auto b = number_of(g[2]);
        if (!a || !b) return std::nullopt;
        return "from " + timeText(*a, false) + " to " + timeText(*b, false);
    });
    // "before10" becomes "the first 10 seconds" and "from90" becomes "from 1:30 on". The digits
    // must follow the word directly, so ordinary prose such as "from 10" does not match.
    static const ChatPattern single(R"(\b(before|from)(\d+(?:\.\d+)?)\b)");
    return single.replaceMatches(text, [](const Groups& g) -> std::optional<std::string> {
        const auto x = number_of(g[2]);
        if (!x) return std::nullopt;
        if (*g[1] == "before") return "the first " + timeText(*x, false);
        return "from " + timeText(*x, false) + " on";
    });
}

namespace {

// Decides whether the second pass runs at all. It has to cover each id form that pass rewrites, or
// a reply holding only the uncovered form would keep it.
const ChatPattern& any_id() {
    static const ChatPattern pattern(R"(\b(?:[scto]\d+[a-z]?|(?:last|first)\d+|sentence-[0-9a-z-]+)\b)", CI);
    return pattern;
}

// The first pass of a reply's rewrite: times and operation names in words.
std::string times_in_words(std::string_view reply) { return plainOperations(plainTimes(reply)); }

// The second pass, over a text that holds an id: sentence, clip, text and overlay ids in the outline's words.
std::string ids_in_words(std::string text, const ChatOutlineNames& names) {
    // Ranges go first, then lists, then single ids, because each later pattern would also match
    // inside the earlier ones. Both "s3-s5" and "s3-5" are read, and one unknown end turns the
    // whole range into "those sentences".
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
        // One unknown id makes the whole list a bare count. Past this line there is a quote for
        // each id, so the indexing below stays in range.
        if (!all) return std::to_string(count) + " sentences";
        std::string joined;
        // Up to five quotes are shown in full, as in "A, B and C". Seven ids give three quotes and
        // "and 4 more".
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
        // A number too large to read counts as 1, so the phrase falls back to "the last sentence".
        if (error != std::errc{} || end != g[2]->data() + g[2]->size()) n = 1;
        return "the " + lower(*g[1]) + " " + (n == 1 ? std::string("sentence") : std::to_string(n) + " sentences");
    });
    // Goes before the single ids: the hyphen is a word boundary, so in "sentence-s3" the end would
    // otherwise be rewritten on its own.
    static const ChatPattern internal(R"(\bsentence-[0-9a-z-]+\b)", CI);
    text = internal.replaceAll(text, "that sentence");
    static const ChatPattern sentence(R"(\b(s\d+[a-z]?)\b)", CI);
    text = sentence.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
        return names.quote(*g[1]).value_or("that sentence");
    });
    // The patterns ignore case, so the id is lowercased for the lookup. An unknown id becomes
    // "that clip", or the same with the other nouns.
    const auto named = [&](const ChatPattern& ids, const std::map<std::string, std::string>& table, const char* noun) {
        text = ids.replaceMatches(text, [&](const Groups& g) -> std::optional<std::string> {
            const auto found = table.find(lower(*g[1]));
            if (found == table.end()) return "that " + std::string(noun);
            return std::string(noun) + " \u201c" + found->second + "\u201d";
        });
    };
    static const ChatPattern clips(R"(\b(c\d+)\b)", CI);
    static const ChatPattern texts(R"(\b(t\d+)\b)", CI);
    static const ChatPattern overlays(R"(\b(o\d+[a-z]?)\b)", CI);
    named(clips, names.clips, "clip");
    named(texts, names.texts, "text");
    named(overlays, names.overlays, "overlay");
    // These repair what the replacements do to the words around them: "no sentence s99" has become
    // "no sentence that sentence" and ends as "no such sentence", "clip clip" ends as "clip",
    // "sentences 3 sentences" as "3 sentences", and "the the last 2 sentences" loses one article.
    static const ChatPattern such(R"(\b(sentence|clip|text|overlay) that \1\b)", CI);
    static const ChatPattern doubled(R"(\b(clip|text|overlay) \1\b)", CI);
    static const ChatPattern counted(R"(\bsentences? (?:like |such as |including )?(\d+ sentences)\b)", CI);
    static const ChatPattern theThe(R"(\b(the) the\b)", CI);
    text = such.replaceAll(text, "such $1");
    text = doubled.replaceAll(text, "$1");
    text = counted.replaceAll(text, "$1");
    return theThe.replaceAll(text, "$1");
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Where the reply can be cut before `at`: the end of the word of ASCII letters and digits that begins there,
// when the text is cut just after a blank line and no rewrite can go on across the cut into that word. Every
// rewrite that reaches over white space goes on with a bracket, a parenthesis, a dash, a comma, a number, a
// sentence id ("s3") or the word "to" or "and"; a word that begins with a letter and is none of those starts
// none, and what the rewrites make of such a word begins with such a word again. The word must be whole
// (something follows it), or more of it could still make it one of those. None otherwise.
std::optional<std::size_t> cut_before(std::string_view reply, std::size_t at) {
    // In "Done.\n\nThen we" the cut is at 7 and the result is 11, the end of "Then". If the reply
    // stops right after "Then" there is no cut yet.
    if (at < 2 || at >= reply.size() || reply[at - 1] != '\n' || reply[at - 2] != '\n' || !is_ascii_letter(reply[at]))
        return std::nullopt;
    std::size_t end = at;
    while (end < reply.size() && (is_ascii_letter(reply[end]) || is_ascii_digit(reply[end]))) ++end;
    if (end == reply.size()) return std::nullopt;
    const std::string word = lower(reply.substr(at, end - at));
    if (word == "to" || word == "and" || (word.size() > 1 && word[0] == 's' && is_ascii_digit(word[1])))
        return std::nullopt;
    return end;
}

}  // namespace

// The outline is parsed only when the reply names an id. Without an outline the ids still go,
// replaced by general words such as "that sentence".
std::string plainReply(std::string_view reply, const std::optional<std::string>& outline) {
    std::string text = times_in_words(reply);
    if (!any_id().found(text)) return text;
    return ids_in_words(std::move(text), ChatOutlineNames(outline.value_or("")));
}

// Rewrites a growing reply without redoing its settled beginning. Each part stores its text after
// the first pass and, once needed, after the second; `m_read` holds the stretch of reply that
// decided the kept parts, as long as the last part's `checked`. A new outline drops everything,
// because the quotes and names came from the old one.
std::string PlainReplyStream::update(std::string_view reply, const std::optional<std::string>& outline) {
    if (outline != m_outline) {
        m_parts.clear();
        m_read.clear();
        m_outline = outline;
        m_names.reset();
    }
    // The parts whose cut the reply still reads the same way are kept.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(m_read.begin(), m_read.end(), reply.begin(), reply.end()).first - m_read.begin());
    while (!m_parts.empty() && m_parts.back().checked > same) m_parts.pop_back();
    m_read.resize(m_parts.empty() ? 0 : m_parts.back().checked);

    // One new part, up to the last cut of what follows the kept ones.
    const std::size_t from = settled();
    std::optional<std::pair<std::size_t, std::size_t>> cut;  // where, and how far the reply decided it
    // Moves on by one character, not two, so that in a run of three newlines the pair directly
    // before the word is found as well. The last valid cut wins.
    for (std::size_t blank = reply.find("\n\n", from); blank != std::string_view::npos;
         blank = reply.find("\n\n", blank + 1))
        if (const auto word = cut_before(reply, blank + 2)) cut = {blank + 2, *word + 1};
    if (cut) {
        Part part;
        part.end = cut->first;
        part.checked = cut->second;
        part.times = times_in_words(reply.substr(from, part.end - from));
        part.ids = any_id().found(part.times);
        m_read.append(reply.substr(m_read.size(), part.checked - m_read.size()));
        m_parts.push_back(std::move(part));
    }

    const std::string_view rest = reply.substr(settled());
    std::string restTimes = times_in_words(rest);
    // One id anywhere sends all parts through the second pass, as a rewrite of the whole reply
    // would: its closing repairs also touch text without ids.
    const bool ids = any_id().found(restTimes) || std::ranges::any_of(m_parts, &Part::ids);
    if (ids && !m_names) m_names.emplace(outline.value_or(""));
    std::size_t size = 0;
    for (Part& part : m_parts) {
        // Filled at most once per part and kept, so a later update pays only for new parts and the
        // unsettled rest.
        if (ids && !part.words) part.words = ids_in_words(part.times, *m_names);
        size += (ids ? *part.words : part.times).size();
    }
    if (ids) restTimes = ids_in_words(std::move(restTimes), *m_names);
    std::string text;
    text.reserve(size + restTimes.size());
    for (const Part& part : m_parts) text += ids ? *part.words : part.times;
    text += restTimes;
    return text;
}

std::optional<std::string> clarifyingQuestion(std::string_view message) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
    // Steps by code point, so a letter stored as a surrogate pair is tested whole.
    for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1))
        if (u_isalpha(unicode.char32At(at))) return std::nullopt;
    // Up to 24 characters as a reader counts them are quoted whole; from 25 on, the first 24 and
    // an ellipsis.
    const std::string quoted =
        grapheme_count(message) < 25 ? std::string(message) : first_graphemes(message, 24) + "\u2026";
    return "What would you like to do with \u201c" + quoted +
           "\u201d? Say what to change, such as \u201ccut the first 10 seconds\u201d.";
}

// Sets the action name, replacing one that is already there, and keeps the other members. Text
// that is not JSON, or is not an object, is a bad reply.
ChatResult<std::string> requestWithActionName(std::string_view request) {
    auto value = platform::parse_json(request);
    if (!value) return std::unexpected(ChatError::badReply("not JSON"));
    if (!value->is_object()) return std::unexpected(ChatError::badReply("request"));
    value->as_object()["actionName"] = platform::JsonValue("Chat Edit");
    auto text = platform::write_json(*value, platform::JsonStyle::compact);
    if (!text) return std::unexpected(ChatError::badReply("request"));
    return std::move(*text);
}

// Gives the text of a JSON object in each case. A string that parses to an object is returned
// exactly as it came, an object is written compactly, and anything else, such as cut-off text, a
// number or no value, becomes "{}"; a caller cannot tell these last cases from a call without
// arguments.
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
