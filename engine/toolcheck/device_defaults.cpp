/*
 * Corrects string and number arguments by the words of the request and the declared defaults.
 * extract_device_phrase cuts the one device phrase out of the request; repair_device_name writes
 * it over a device name the request does not contain, and restore_parameter_defaults compares
 * values with it. Both change the arguments in place, and the order in which they run matters,
 * because a repaired name equals the phrase and can then be replaced by the default.
 */
#include "engine/toolcheck/device_defaults.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/doubt_checks.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/state_phrases.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 15> kDeviceKeyWords{"device",  "appliance", "name",      "item",    "target",
                                                           "entity",  "object",    "thing",     "product", "app",
                                                           "contact", "title",     "recipient", "person",  "who"};
// "would" stands twice; the list is kept as given.
constexpr std::array<std::string_view, 49> kFillerWords{
    "can",  "could", "would", "will",  "you",     "please", "kindly",      "hey",    "hi",    "ok",
    "okay", "i",     "i'd",   "want",  "need",    "would",  "like",        "to",     "me",    "my",
    "our",  "us",    "it",    "the",   "a",       "an",     "this",        "that",   "these", "those",
    "some", "now",   "right", "just",  "go",      "ahead",  "and",         "for",    "of",    "with",
    "so",   "then",  "also",  "again", "quickly", "asap",   "immediately", "thanks", "thank"};
constexpr std::array<std::string_view, 24> kCommandWords{
    "turn",     "switch",     "toggle", "power",   "put",  "set", "make", "flip", "start", "stop", "open", "close",
    "activate", "deactivate", "enable", "disable", "shut", "run", "kill", "fire", "up",    "down", "off",  "on"};

}  // namespace

bool is_device_key_word(std::string_view word) { return word_in(word, kDeviceKeyWords); }

// The key must already be lowercase, whereas the description is lowered here. A device word in the
// key decides at once, so "room_name" is a device key through "name" although "room" is a place
// word.
bool is_device_key(std::string_view lowered_key, std::string_view description) {
    if (key_has_word(lowered_key, is_device_key_word)) {
        return true;
    }
    if (contains(ascii_lower(description), "name")) {
        return !key_has_word(lowered_key, is_place_key_word);
    }
    return false;
}

// Splits the request at filler words, command words and the tool's own vocabulary, and returns the
// one run of words left between them. The result is empty when there is no run, more than one, or
// one of over four words. A null view only means that no tool vocabulary is added.
std::string extract_device_phrase(const ValidationRequest& request, const ToolParamView* view) {
    std::vector<std::string> view_words;
    if (view != nullptr) {
        for (const ToolParam& param : view->params) {
            for (const std::string& value : param.info.enum_values) {
                view_words.push_back(ascii_lower(value));
            }
        }
        for (std::string& word : split_identifier_words(view->name)) {
            view_words.push_back(std::move(word));
        }
    }
    // Starts with one empty group so that back() is valid from the first word on.
    std::vector<std::vector<std::string>> groups(1);
    for (const std::string& word : split_word_runs(request.user_text)) {
        const std::string lowered = ascii_lower(word);
        const bool separator = word_in(lowered, kFillerWords) || word_in(lowered, kCommandWords) ||
                               std::ranges::find(view_words, lowered) != view_words.end();
        if (separator) {
            // Opens a new group only after a filled one, so separators in a row add no blanks; a
            // separator at the end still leaves an empty last group, which the loop below skips.
            if (!groups.back().empty()) {
                groups.emplace_back();
            }
        } else {
            // Keeps the spelling of the request; only the comparison uses lowercase.
            groups.back().push_back(word);
        }
    }
    const std::vector<std::string>* phrase = nullptr;
    for (const auto& group : groups) {
        if (group.empty()) {
            continue;
        }
        // A second run makes it unclear which device is meant, so neither is chosen.
        if (phrase != nullptr) {
            return {};
        }
        phrase = &group;
    }
    if (phrase == nullptr || phrase->size() > 4) {
        return {};
    }
    return join_words(*phrase);
}

void repair_device_name(JsonValue& arguments, const ValidationRequest& request, std::string_view matching_context,
                        const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                        std::string_view name) {
    for (JsonMember& member : arguments.members) {
        if (member.value.kind != JsonKind::string) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        const std::string key = ascii_lower(member.key);
        // Only a required free string under a device key may be rewritten. Identifier keys are
        // ruled out first, since "device_id" would otherwise pass through its word "device".
        if (!info.required || !info.enum_values.empty() || info.type != "string" || key == "id" ||
            key.ends_with("_id") || !is_device_key(key, info.description)) {
            continue;
        }
        const std::string compact = normalize_for_matching(member.value.text);
        // A value the request already contains is kept, and one that shrinks to fewer than two
        // bytes is too short to judge.
        if (compact.size() < 2 || contains(matching_context, compact)) {
            continue;
        }
        const std::string phrase = extract_device_phrase(request, find_last_view(views, name));
        // The phrase has to pass the containment test that the old value failed, so a second run
        // finds the new value in the context and leaves it.
        if (!phrase.empty() && contains(matching_context, normalize_for_matching(phrase))) {
            member.value.text = phrase;
        }
    }
}

// Goes through the arguments that have a declared default and keeps, resets or drops each one. The
// branches exclude one another and the first match decides. Members are moved into a new list, so
// the survivors keep their order.
void restore_parameter_defaults(JsonValue& arguments, const ValidationRequest& request,
                                std::string_view matching_context, const std::vector<ToolParamView>& views,
                                const std::vector<ToolDeclaration>* declarations, std::string_view name) {
    const std::string phrase = extract_device_phrase(request, find_last_view(views, name));
    const std::string compact_phrase = normalize_for_matching(phrase);
    const std::vector<std::string> name_words = split_identifier_words(name);
    std::vector<JsonMember> kept;
    kept.reserve(arguments.members.size());
    for (JsonMember& member : arguments.members) {
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        if (!info.has_default) {
            kept.push_back(std::move(member));
            continue;
        }
        JsonValue& value = member.value;
        const std::string compact_default = normalize_for_matching(info.default_text);
        const bool no_enum = info.enum_values.empty();
        // This branch also takes a value that already equals the default, and then leaves it with
        // its own spelling. It applies to optional parameters too.
        if (value.kind == JsonKind::string && no_enum &&
            std::ranges::find(name_words, ascii_lower(value.text)) != name_words.end()) {
            // The model echoed the tool's own name into the parameter.
            if (normalize_for_matching(value.text) != compact_default) {
                value.text = info.default_text;
            }
        } else if (value.kind == JsonKind::string && info.required && no_enum && !phrase.empty() &&
                   normalize_for_matching(value.text) == compact_phrase && compact_phrase != compact_default) {
            value.text = info.default_text;
        } else if (value.kind == JsonKind::number && info.required && no_enum && value.text != info.default_text &&
                   !request_mentions_number(matching_context, request)) {
            value.text = info.default_text;
        } else if (value.kind == JsonKind::number && !info.required && value.text == info.default_text) {
            // Looks up only the leading digits: 2.5 is searched for as "2". A negative number has
            // none and is kept. The search is for a substring, so a default of 5 also counts as
            // said when the context contains "15".
            size_t digits = 0;
            while (digits < value.text.size() && is_ascii_digit(value.text[digits])) {
                ++digits;
            }
            if (digits > 0 && !contains(matching_context, std::string_view(value.text).substr(0, digits))) {
                continue;  // an unsaid default adds nothing
            }
        }
        kept.push_back(std::move(member));
    }
    arguments.members = std::move(kept);
}

}  // namespace tessary::engine
