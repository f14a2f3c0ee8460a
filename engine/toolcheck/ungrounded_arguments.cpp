/*
 * Filters a call's arguments in one pass and rebuilds the member list from those that may stay.
 * The schema facts of a member are looked up first; required or enumerated ones stay without a
 * look at their value. Other numbers and strings must be found in the conversation text, unless
 * number words, an identifier key or a date-like value exempt them.
 */
#include "engine/toolcheck/ungrounded_arguments.hpp"

#include <algorithm>

#include "engine/toolcheck/doubt_checks.hpp"
#include "engine/toolcheck/grounding.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

[[nodiscard]] bool has_year(std::string_view s) {
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        const std::string_view four = s.substr(i, 4);
        // The neighbours must not be digits, so 2026 counts in "May 2026" but not inside 120263.
        if ((four.starts_with("19") || four.starts_with("20")) && all_ascii_digits(four) &&
            (i == 0 || !is_ascii_digit(s[i - 1])) && (i + 4 >= s.size() || !is_ascii_digit(s[i + 4]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool request_has_number_word(const ValidationRequest& request) {
    return std::ranges::any_of(split_word_runs(request.user_text),
                               [](const std::string& word) { return is_number_word(ascii_lower(word)); });
}

bool is_date_like_value(const JsonMember& member, std::string_view s) {
    const size_t n = s.size();
    if (is_iso_date_shape(s)) {
        return true;
    }
    // Accepts a date with a tail such as 2026-01-01T10:00. The length test comes first because it
    // makes the reads at 4 and 7 valid.
    if (n >= 10 && s[4] == '-' && s[7] == '-' && all_ascii_digits(s.substr(0, 4))) {
        return true;
    }
    if (n >= 4 && s[1] == ':' && is_ascii_digit(s[0])) {
        return true;
    }
    if (n >= 5 && s[2] == ':' && is_ascii_digit(s[0]) && is_ascii_digit(s[1])) {
        return true;
    }
    return has_year(s) && is_date_time_key(member);
}

void drop_ungrounded_arguments(JsonValue& arguments, const ValidationRequest& request,
                               std::string_view matching_context, const std::vector<ToolParamView>& views,
                               const std::vector<ToolDeclaration>* declarations, std::string_view name) {
    // One number word anywhere in the request spares the numbers of the whole call, as digits need
    // not appear then.
    const bool number_word = request_has_number_word(request);
    std::vector<JsonMember> kept;
    kept.reserve(arguments.members.size());
    for (JsonMember& member : arguments.members) {
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        const bool optional_plain = !info.required && !info.has_enum;
        bool keep = true;
        if (member.value.kind == JsonKind::number && optional_plain && !number_word) {
            keep = is_value_grounded(matching_context, member.value.text);
        } else if (member.value.kind == JsonKind::string && optional_plain) {
            const std::string key = ascii_lower(member.key);
            // A date worked out from "tomorrow" would not be found in the conversation.
            if (key != "id" && !key.ends_with("_id") && !is_date_like_value(member, member.value.text)) {
                const std::string compact = normalize_for_matching(member.value.text);
                // Two bytes or fewer would match almost anywhere, so they are kept unsearched.
                keep = compact.size() <= 2 || contains(matching_context, compact);
            }
        }
        if (keep) {
            kept.push_back(std::move(member));
        }
    }
    arguments.members = std::move(kept);
}

}  // namespace tessary::engine
