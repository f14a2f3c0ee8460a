/*
 * Adjusts the values of a call's arguments in place, using the declared parameter info of each
 * member. One pass swaps an enumerated string for the option that the user named, the other gives
 * whole numbers a fractional spelling where a float is declared. Neither adds or removes members,
 * and neither relies on the other having run.
 */
#include "engine/toolcheck/enum_choice.hpp"

#include <array>
#include <string>

#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/state_phrases.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 3> kFloatTypes{"float", "number", "double"};

// Works on the stored text of the number: "5" becomes "5.0", while "2.5" and "1e3" stay, as a
// suffix after an exponent would not be a valid number. Other kinds pass through untouched.
void mark_float(JsonValue& value) {
    if (value.kind == JsonKind::number && value.text.find_first_of(".eE") == std::string::npos) {
        value.text += ".0";
    }
}

}  // namespace

void choose_enum_value_from_request(JsonValue& arguments, const ValidationRequest& request,
                                    const std::vector<ToolParamView>& views,
                                    const std::vector<ToolDeclaration>* declarations, std::string_view name) {
    const std::string spaced = to_spaced_text(request.user_text);
    const auto named = [&](std::string_view phrase) { return contains(spaced, space_around(phrase)); };
    for (JsonMember& member : arguments.members) {
        if (member.value.kind != JsonKind::string) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        if (info.enum_values.size() < 2) {
            continue;
        }
        const std::string value = ascii_lower(member.value.text);
        int32_t matches = 0;
        const std::string* chosen = nullptr;
        for (const std::string& option : info.enum_values) {
            const std::string lowered = ascii_lower(option);
            // Very short or purely numeric options are not counted, so an "on" in ordinary wording
            // cannot cause a swap.
            if (lowered.size() < 3 || all_ascii_digits(lowered) || !named(lowered)) {
                continue;
            }
            ++matches;
            chosen = &option;
        }
        // With options "heat" and "cool", "make it cool" turns "heat" into "cool", but "from heat
        // to cool" names two options and changes nothing. The count is tested first because chosen
        // is null when nothing matched.
        if (matches == 1 && ascii_lower(*chosen) != value && !named(value)) {
            // Copies the option as declared, keeping its letter case, before info and the string
            // chosen points to go out of scope.
            member.value.text = *chosen;
        }
    }
}

void mark_float_numbers(JsonValue& arguments, const std::vector<ToolParamView>& views, std::string_view name) {
    for (JsonMember& member : arguments.members) {
        const ParamInfo info = lookup_param_info(views, nullptr, name, member);
        if (word_in(info.type, kFloatTypes)) {
            mark_float(member.value);
        } else if (info.type == "array" && word_in(info.items_type, kFloatTypes) &&
                   member.value.kind == JsonKind::array) {
            // Reaches one level deep; an item that is itself an array is left alone by mark_float.
            for (JsonValue& item : member.value.items) {
                mark_float(item);
            }
        }
    }
}

}  // namespace tessary::engine
