/*
 * Looks for argument values in a proposed tool call that the conversation does not support, and
 * supplies the word tests used for that. Each doubt function walks the members of the call's
 * arguments, looks up the declared parameter info, passes over members outside its scope and
 * compares the rest with text from the request. True means doubt; false only means that this check
 * found nothing to object to, which is also the answer for a call without arguments. Nothing is
 * modified and no state is kept, so the checks do not depend on being run in a certain order.
 */
#include "engine/toolcheck/doubt_checks.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/state_phrases.hpp"

namespace tessary::engine {
namespace {

// Keys whose values are choices the user rarely says word for word.
constexpr std::array<std::string_view, 13> kCategoryKeyWords{"category", "type",   "kind", "priority", "sentiment",
                                                             "intent",   "format", "unit", "metric",   "status",
                                                             "action",   "mode",   "level"};
// Tested against whole pieces of a key through key_has_word, while kCategoryKeyWords is searched
// as a substring of the whole key. That is why a word as short as "op" can stand here without
// hitting "shop_name".
constexpr std::array<std::string_view, 14> kActionKeyWords{"action", "command", "state",  "mode",      "operation",
                                                           "op",     "setting", "status", "direction", "toggle",
                                                           "switch", "power",   "verb",   "intent"};
constexpr std::array<std::string_view, 9> kPlaceKeyWords{"room", "location", "place", "venue", "area",
                                                         "zone", "city",     "site",  "region"};
// Compared with the complete lowered value, so "dim" alone is a bare command while "dim lamp" is
// not.
constexpr std::array<std::string_view, 19> kBareCommandWords{
    "on",   "off",  "toggle", "up",   "down",   "dim",  "brighten", "open",  "close", "start",
    "stop", "play", "pause",  "mute", "unmute", "lock", "unlock",   "raise", "lower"};
constexpr std::array<std::string_view, 34> kNonPlaceWords{
    "january", "february", "march",      "april",  "may",     "june",      "july",     "august", "september",
    "october", "november", "december",   "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
    "sunday",  "celsius",  "fahrenheit", "kelvin", "usd",     "eur",       "gbp",      "i",      "we",
    "you",     "he",       "she",        "they",   "it",      "am",        "pm"};
// Besides numerals this holds words that imply an amount or a time, such as "tonight", "full" or
// "mute", because a request like "full volume" gives a reason for a number without naming one.
constexpr std::array<std::string_view, 92> kNumberWords{
    "zero",     "one",        "two",       "three",    "four",      "five",     "six",     "seven",   "eight",
    "nine",     "ten",        "eleven",    "twelve",   "thirteen",  "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen",   "twenty",    "thirty",   "forty",     "fifty",    "sixty",   "seventy", "eighty",
    "ninety",   "hundred",    "thousand",  "million",  "billion",   "half",     "quarter", "third",   "double",
    "triple",   "dozen",      "couple",    "few",      "several",   "first",    "second",  "last",    "next",
    "previous", "past",       "today",     "tomorrow", "yesterday", "tonight",  "now",     "noon",    "midnight",
    "morning",  "evening",    "afternoon", "week",     "weekly",    "weekend",  "month",   "monthly", "year",
    "yearly",   "annual",     "annually",  "day",      "daily",     "hour",     "hourly",  "minute",  "decade",
    "century",  "max",        "maximum",   "min",      "minimum",   "full",     "fully",   "highest", "lowest",
    "all",      "everything", "halfway",   "middle",   "mute",      "muted",    "silent",  "silence", "none",
    "nothing",  "empty"};

// The members of the call's first "arguments" member when it is a non-empty object.
[[nodiscard]] const std::vector<JsonMember>* call_arguments(const JsonValue& call) {
    // A null result stands for a missing, non-object or empty "arguments" alike. The returned
    // pointer refers into the call, so it is valid only while the call lives unchanged.
    const JsonValue* arguments = call.find("arguments");
    if (arguments == nullptr || arguments->kind != JsonKind::object || arguments->members.empty()) {
        return nullptr;
    }
    return &arguments->members;
}

// Tries three routes in turn, from the complete value through spoken states to single words; the
// first hit grounds the value.
[[nodiscard]] bool enum_value_grounded(std::string_view value, std::string_view spaced, std::string_view compact_user) {
    const std::vector<std::string> words = split_identifier_words(value);
    const std::string compact = normalize_for_matching(value);
    // A compact form of more than four bytes may match anywhere in the compacted user text. A
    // shorter one has to stand between spaces, since "on" would otherwise be found inside
    // "second". A value without any words takes the first branch whatever its length, and one
    // whose compact form is empty counts as grounded.
    if (compact.size() > 4 || words.empty()) {
        if (compact.empty() || contains(compact_user, compact)) {
            return true;
        }
    } else if (contains(spaced, space_around(compact))) {
        return true;
    }
    if (value_matches_spoken_state(spaced, value)) {
        return true;
    }
    // A word, or a long word without its last byte (light grounds lights).
    return std::ranges::any_of(words, [&](const std::string& word) {
        // The leading space ties the shortened form to the start of a word: "lights" is also
        // sought as " light". The minimum of four bytes keeps at least three for that search.
        return contains(spaced, space_around(word)) ||
               (word.size() >= 4 && contains(spaced, std::string(" ").append(word, 0, word.size() - 1)));
    });
}

}  // namespace

bool key_has_word(std::string_view lowered_key, const std::function<bool(std::string_view)>& predicate) {
    // The added separator makes the loop test the last piece as well; without it "living_room"
    // would only offer "living".
    const std::string key = std::string(lowered_key) + "_";
    std::string piece;
    for (const char c : key) {
        if (c == ' ' || c == '-' || c == '_') {
            // Leading or doubled separators leave an empty piece, which is not shown to the
            // predicate.
            if (!piece.empty() && predicate(piece)) {
                return true;
            }
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    return false;
}

bool is_action_key_word(std::string_view word) { return word_in(word, kActionKeyWords); }
bool is_place_key_word(std::string_view word) { return word_in(word, kPlaceKeyWords); }
bool is_non_place_word(std::string_view word) { return word_in(word, kNonPlaceWords); }
bool is_number_word(std::string_view word) { return word_in(word, kNumberWords); }

std::vector<std::string> split_word_runs(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (const char c : text) {
        // Bytes from 0x80 up belong to the run so that a UTF-8 letter of several bytes does not
        // split a word.
        if (is_ascii_letter(c) || is_ascii_digit(c) || c == '\'' || is_high_byte(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next run
            // is collected.
            current.clear();
        }
    }
    // Text that ends inside a word has no separator to close the run.
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

bool request_mentions_number(std::string_view matching_context, const ValidationRequest& request) {
    if (std::ranges::any_of(matching_context, is_ascii_digit)) {
        return true;
    }
    // Words are compared as whole runs, so "someone" does not count as "one", while "twenty-five"
    // splits at the hyphen and counts.
    return std::ranges::any_of(split_word_runs(request.user_text),
                               [](const std::string& word) { return is_number_word(ascii_lower(word)); });
}

bool doubt_ungrounded_enum_value(const ValidationRequest& request, const JsonValue& call,
                                 const std::vector<ToolParamView>& views,
                                 const std::vector<ToolDeclaration>* declarations, std::string_view name) {
    const std::vector<JsonMember>* members = call_arguments(call);
    if (members == nullptr) {
        return false;
    }
    // Both forms of the user text are built once here, as every candidate member is tested against
    // the same two strings.
    const std::string spaced = to_spaced_text(request.user_text);
    const std::string compact_user = normalize_for_matching(request.user_text);
    for (const JsonMember& member : *members) {
        if (member.value.kind != JsonKind::string) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        // With fewer than two declared values there is no choice that could be wrong, and an
        // optional parameter is not judged here.
        if (!info.required || info.enum_values.size() < 2) {
            continue;
        }
        const std::string key = ascii_lower(member.key);
        // A substring test, so "device_type" and "types" are both passed over.
        if (std::ranges::any_of(kCategoryKeyWords, [&](std::string_view word) { return contains(key, word); })) {
            continue;
        }
        const std::string& value = member.value.text;
        const auto letters = std::ranges::count_if(value, is_ascii_letter);
        // A value without words and with fewer than four letters offers too little to search for,
        // so it raises no doubt.
        if (split_identifier_words(value).empty() && letters < 4) {
            continue;
        }
        if (!enum_value_grounded(value, spaced, compact_user)) {
            return true;
        }
    }
    return false;
}

bool doubt_free_text_value(std::string_view matching_context, const JsonValue& call,
                           const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                           std::string_view name) {
    const std::vector<JsonMember>* members = call_arguments(call);
    if (members == nullptr) {
        return false;
    }
    for (const JsonMember& member : *members) {
        if (member.value.kind != JsonKind::string) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        // Only parameters declared exactly as "string" and without an enumeration count as free
        // text.
        if (!info.required || !info.enum_values.empty() || info.type != "string") {
            continue;
        }
        const std::string key = ascii_lower(member.key);
        const std::string value = ascii_lower(member.value.text);
        // Action keys may rightly hold a command word, and a value quoted in the parameter's own
        // description is an expected one. Either exempts the member from all the tests below.
        if (key_has_word(key, is_action_key_word) || contains(to_spaced_text(info.description), space_around(value))) {
            continue;
        }
        // This comes before the default comparison, so a value of "off" raises doubt even when it
        // is the declared default.
        if (word_in(value, kBareCommandWords)) {
            return true;
        }
        const std::string compact = normalize_for_matching(member.value.text);
        // Both sides are normalized, so a default that differs only in what normalization removes
        // still counts as the same value.
        if (info.has_default && normalize_for_matching(info.default_text) == compact) {
            continue;
        }
        // Only the part before a comma is checked: "paris,france" is looked up as "paris". Without
        // a comma, find gives npos and substr keeps the whole text.
        const std::string first = compact.substr(0, compact.find(','));
        // A place is doubted when its first part is all digits, when the whole value is a word
        // such as "monday", or when the first part is absent from the context. The last test needs
        // a context in the same normalized form as the value, and leaves out parts of a single
        // byte.
        if (key_has_word(key, is_place_key_word) &&
            ((!first.empty() && all_ascii_digits(first)) || is_non_place_word(value) ||
             (first.size() > 1 && !contains(matching_context, first)))) {
            return true;
        }
    }
    return false;
}

bool doubt_number_without_mention(std::string_view matching_context, const ValidationRequest& request,
                                  const JsonValue& call, const std::vector<ToolParamView>& views,
                                  const std::vector<ToolDeclaration>* declarations, std::string_view name) {
    const std::vector<JsonMember>* members = call_arguments(call);
    if (members == nullptr) {
        return false;
    }
    for (const JsonMember& member : *members) {
        if (member.value.kind != JsonKind::number) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        // The first number that is required, not enumerated and without a default settles the
        // answer. Later members need no look, since the test depends on the conversation and not
        // on the member.
        if (info.required && info.enum_values.empty() && !info.has_default) {
            return !request_mentions_number(matching_context, request);
        }
    }
    return false;
}

}  // namespace tessary::engine
