/*
 * Fills the pickup and destination arguments of a tool call from phrases in the user's request.
 * fill_pickup_and_destination picks the declared parameters to fill, then walks the words looking
 * for triggers such as "from", "to", "pick" and "drop". place_phrase_after collects the words
 * after a trigger, and is_place_candidate rejects phrases that read as actions or times.
 * set_argument_if_ungrounded makes the final write and leaves alone an existing value that the
 * request context already supports.
 */
#include "engine/toolcheck/pickup_destination.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Both key lists are in lower case and are compared with the lowered parameter name.
constexpr std::array<std::string_view, 21> kPickupKeys{
    "pickup",       "pickup_location",    "pickup_address", "pickup_point",      "pickup_city",
    "origin",       "origin_location",    "origin_city",    "origin_address",    "from_location",
    "from_address", "from_city",          "start_location", "start_address",     "start_point",
    "departure",    "departure_location", "departure_city", "departure_airport", "starting_point",
    "start_place"};
constexpr std::array<std::string_view, 23> kPickupDestinationKeys{"destination",       "destination_location",
                                                                  "destination_city",  "destination_address",
                                                                  "dropoff",           "dropoff_location",
                                                                  "dropoff_address",   "dropoff_point",
                                                                  "dropoff_city",      "drop_off",
                                                                  "drop_off_location", "to_location",
                                                                  "to_address",        "to_city",
                                                                  "end_location",      "end_address",
                                                                  "end_point",         "arrival",
                                                                  "arrival_location",  "arrival_city",
                                                                  "arrival_airport",   "ending_point",
                                                                  "end_place"};
// These words end a place phrase, so "from Hill Street to the airport" yields "Hill Street" for
// the first part.
constexpr std::array<std::string_view, 25> kPhraseStopWords{
    "to",    "from", "for",   "with",     "at",      "by",     "and",     "then",  "please",
    "asap",  "now",  "today", "tomorrow", "tonight", "around", "before",  "after", "via",
    "using", "in",   "on",    "picking",  "pick",    "drop",   "dropping"};
// A phrase that starts with one of these is an action, so "to buy milk" does not become a
// destination.
constexpr std::array<std::string_view, 53> kVerbs{
    "get",    "go",     "be",    "see",  "catch",  "meet", "make",   "have", "do",    "take", "visit",
    "attend", "buy",    "watch", "eat",  "grab",   "book", "order",  "find", "check", "call", "send",
    "reach",  "arrive", "leave", "come", "bring",  "stay", "wait",   "help", "know",  "use",  "try",
    "start",  "stop",   "play",  "set",  "turn",   "put",  "give",   "tell", "let",   "keep", "pay",
    "ride",   "drive",  "walk",  "fly",  "travel", "head", "return", "pick", "drop"};
constexpr std::array<std::string_view, 3> kArticles{"a", "the", "an"};
constexpr std::string_view kTrimSet = ",.?!;:";

[[nodiscard]] std::string trimmed_lower(const std::string& word) { return ascii_lower(trim_chars(word, kTrimSet)); }

// After "pick"/"drop": skip "up"/"off" and me/us, then the place follows `linking`; empty when it does not.
[[nodiscard]] std::string phrase_after_particle(const std::vector<std::string>& words, size_t m,
                                                std::string_view particle, bool allow_from) {
    // Particle and pronoun may come in either order or be missing, so "pick up me at" and "pick me
    // up at" both reach the linking word.
    size_t i = m;
    while (i < words.size() &&
           (trimmed_lower(words[i]) == particle || ascii_lower(words[i]) == "me" || ascii_lower(words[i]) == "us")) {
        ++i;
    }
    // "from" introduces a place only for a pickup. In "drop me off at the station", the loop skips
    // "me" and "off", and the phrase starts after "at".
    if (i < words.size() && (trimmed_lower(words[i]) == "at" || (allow_from && ascii_lower(words[i]) == "from"))) {
        return place_phrase_after(words, i + 1);
    }
    return {};
}

}  // namespace

std::string place_phrase_after(const std::vector<std::string>& words, size_t start) {
    std::vector<std::string> collected;
    // A phrase holds at most five words; skipped leading articles do not count.
    for (size_t i = start; i < words.size() && collected.size() < 5; ++i) {
        const std::string lowered = ascii_lower(words[i]);
        const std::string trimmed = trim_chars(lowered, kTrimSet);
        if (trimmed.empty() || word_in(trimmed, kPhraseStopWords)) {
            break;
        }
        // Punctuation at the edge of a word ends the phrase after that word: "Hill Street, near"
        // gives "Hill Street".
        const bool cut = trimmed.size() != lowered.size();
        // Articles are skipped only before the first collected word; a later "the" stays part of
        // the name. An article with punctuation attached ends the phrase with nothing collected.
        if (collected.empty() && word_in(trimmed, kArticles)) {
            if (cut) {
                break;
            }
            continue;
        }
        // The word keeps the user's capitals; the lowered copy serves only the tests.
        collected.push_back(trim_chars(words[i], kTrimSet));
        if (cut) {
            break;
        }
    }
    return join_words(collected);
}

bool is_place_candidate(std::string_view phrase) {
    const std::vector<std::string> words = split_whitespace(phrase);
    if (words.empty()) {
        return false;
    }
    const std::string first = ascii_lower(words[0]);
    if (word_in(first, kVerbs)) {
        return false;
    }
    // A first word with a digit may be a house number or a time: "12 Hill Street" passes, while
    // "10:30" and "5pm" do not. A bare "5" passes here too, but set_argument_if_ungrounded drops
    // it.
    if (std::ranges::any_of(first, is_ascii_digit)) {
        return !(contains(first, ":") || contains(first, "am") || contains(first, "pm"));
    }
    return true;
}

// `matching_context` must already be in the form that normalize_for_matching produces, because the
// old value is normalised before it is searched there.
void set_argument_if_ungrounded(JsonValue& arguments, std::string_view matching_context, const std::string& key,
                                const std::string& value) {
    if (key.empty() || value.empty()) {
        return;
    }
    const std::string compact = normalize_for_matching(value);
    // Values that shrink to fewer than three bytes, or to digits alone, are too weak to count as a
    // place.
    if (compact.size() < 3 || all_ascii_digits(compact)) {
        return;
    }
    if (JsonValue* present = arguments.find(key); present != nullptr) {
        // A value that is not a string is kept as the call gave it.
        if (present->kind != JsonKind::string) {
            return;
        }
        const std::string old = normalize_for_matching(present->text);
        // An old value found in the context came from the conversation and stays. An empty one, or
        // one the context does not contain, is replaced.
        if (!old.empty() && contains(matching_context, old)) {
            return;
        }
        present->text = value;
        return;
    }
    // The call lacks the argument, so it is appended as a new string member.
    JsonValue text;
    text.kind = JsonKind::string;
    text.text = value;
    arguments.members.push_back(JsonMember{key, std::move(text)});
}

void fill_pickup_and_destination(JsonValue& arguments, const ValidationRequest& request,
                                 std::string_view matching_context, const std::vector<ToolParamView>& views,
                                 std::string_view name) {
    const ToolParamView* view = find_last_view(views, name);
    if (view == nullptr) {
        return;
    }
    std::string pickup_key;
    std::string destination_key;
    for (const ToolParam& param : view->params) {
        // Only free-text parameters qualify; a phrase from the request might not be a permitted
        // value of an enumeration.
        if (param.info.type != "string" || param.info.has_enum) {
            continue;
        }
        const std::string key = ascii_lower(param.key);
        if (pickup_key.empty() && word_in(key, kPickupKeys)) {
            // The declared spelling is kept for writing, and the first matching parameter in
            // declaration order wins.
            pickup_key = param.key;
        }
        if (destination_key.empty() && word_in(key, kPickupDestinationKeys)) {
            destination_key = param.key;
        }
    }
    if (pickup_key.empty() && destination_key.empty()) {
        return;
    }
    const std::vector<std::string> words = split_whitespace(request.user_text);
    std::string pickup;
    std::string destination;
    // A rejected phrase, including an empty one, leaves `place` untouched, so an earlier find
    // survives a later trigger without a usable place.
    const auto accept = [](std::string phrase, std::string& place) {
        if (is_place_candidate(phrase)) {
            place = std::move(phrase);
        }
    };
    // The trigger is the word before `m`, so a trigger at the very end of the text, with nothing
    // after it, is not examined.
    for (size_t m = 1; m < words.size(); ++m) {
        const std::string trigger = trimmed_lower(words[m - 1]);
        // The pickup keeps its first accepted place, while later triggers overwrite the
        // destination. "From Oakland to Hill Street and then to the airport" gives "Oakland" and
        // "airport".
        if (pickup.empty() && trigger == "from") {
            accept(place_phrase_after(words, m), pickup);
        }
        if (pickup.empty() && (trigger == "pick" || trigger == "pickup" || trigger == "picking")) {
            accept(phrase_after_particle(words, m, "up", true), pickup);
        }
        if (trigger == "to") {
            accept(place_phrase_after(words, m), destination);
        }
        if (trigger == "drop" || trigger == "dropoff" || trigger == "dropping") {
            accept(phrase_after_particle(words, m, "off", false), destination);
        }
    }
    // When both phrases normalise to the same place, the request does not tell the two ends apart,
    // so neither argument is touched.
    if (!pickup.empty() && !destination.empty() &&
        normalize_for_matching(pickup) == normalize_for_matching(destination)) {
        return;
    }
    // A key that the tool does not declare, or a place that was not found, is empty here, and the
    // call then does nothing.
    set_argument_if_ungrounded(arguments, matching_context, pickup_key, pickup);
    set_argument_if_ungrounded(arguments, matching_context, destination_key, destination);
}

}  // namespace tessary::engine
