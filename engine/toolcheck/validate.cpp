/*
 * Takes a generated call list through a fixed sequence of repairs and doubts and writes it back as
 * compact JSON. Split calls are merged first; then each well-formed call runs through the rule
 * table, where a rule works on what the earlier ones left. Checks over the whole list, relative
 * dates and duplicate removal follow. The rules share one RuleInput, which must be scoped to the
 * current call's tool before the table starts and again when a rule renames the call. Doubts
 * gather in two flags that are set here but never cleared.
 */
#include "engine/toolcheck/validate.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/toolcheck/calendar.hpp"
#include "engine/toolcheck/device_defaults.hpp"
#include "engine/toolcheck/doubt_checks.hpp"
#include "engine/toolcheck/enum_choice.hpp"
#include "engine/toolcheck/exception_phrases.hpp"
#include "engine/toolcheck/location_detect.hpp"
#include "engine/toolcheck/location_merge.hpp"
#include "engine/toolcheck/location_recover.hpp"
#include "engine/toolcheck/mime.hpp"
#include "engine/toolcheck/negated_calls.hpp"
#include "engine/toolcheck/number_after_by.hpp"
#include "engine/toolcheck/person_name.hpp"
#include "engine/toolcheck/phone.hpp"
#include "engine/toolcheck/pickup_destination.hpp"
#include "engine/toolcheck/quoted_case.hpp"
#include "engine/toolcheck/relative_dates.hpp"
#include "engine/toolcheck/reported_speech.hpp"
#include "engine/toolcheck/same_origin.hpp"
#include "engine/toolcheck/state_repair.hpp"
#include "engine/toolcheck/temperature.hpp"
#include "engine/toolcheck/title_case.hpp"
#include "engine/toolcheck/ungrounded_arguments.hpp"

namespace tessary::engine {
namespace {

// Everything one rule may read: the per-validation values, and the views and declarations of the call's own tool.
// Per-call rules look up only their own tool, so the scope holds just its entries, in their order: a lookup then
// scans one tool instead of every declared one, with the same answers.
struct RuleInput {
    const ValidationRequest& request;
    const ValidationValues& values;
    std::vector<ToolParamView> views;
    std::vector<ToolDeclaration> call_declarations;
    const std::vector<ToolDeclaration>* declarations = nullptr;  // &call_declarations, or null when none given

    // Clears and refills the copies, so pointers into the earlier lists are invalid afterwards.
    // The lists held by the request stay untouched.
    void scope_to(std::string_view name) {
        views.clear();
        for (const ToolParamView& view : values.tool_views()) {
            if (view.name == name) {
                views.push_back(view);
            }
        }
        call_declarations.clear();
        if (request.declarations != nullptr) {
            for (const ToolDeclaration& declaration : *request.declarations) {
                if (declaration.name == name) {
                    call_declarations.push_back(declaration);
                }
            }
        }
        // Null and empty differ: null means the request has no declarations, empty means that none
        // carries this name. The pointer leads into this same object, so a copied RuleInput would
        // still read the first one's list; pass it by reference.
        declarations = request.declarations != nullptr ? &call_declarations : nullptr;
    }
};

// When a per-call rule runs.
enum class RunsWhen { always, checks_on, english_request };

// A per-call rule: it may edit the call and answers whether the call is doubtful.
using CallRule = bool (*)(RuleInput&, ParsedToolCall&);

// One row of the table; the driver tests the gate before it calls the rule, so a rule need not
// test it again.
struct CallRuleEntry {
    RunsWhen when;
    CallRule rule;
};

[[nodiscard]] bool applies(RunsWhen when, const ValidationValues& values) {
    switch (when) {
    case RunsWhen::always: return true;
    case RunsWhen::checks_on: return values.checks_on;
    case RunsWhen::english_request: return values.english_request;
    }
    return false;
}

// The string arguments: MIME first, then phone, quoted phrase, location, letter case and title in turn; empty
// optional strings (and mail addresses without "@") go.
[[nodiscard]] bool argument_pass(RuleInput& in, ParsedToolCall& call) {
    const std::string& name = call.name->text;
    const std::vector<ToolParamView>& views = in.views;
    std::vector<JsonMember> kept;
    kept.reserve(call.arguments->members.size());
    for (JsonMember& member : call.arguments->members) {
        JsonValue& value = member.value;
        // Values of other kinds pass through as they are. They must still be moved to `kept`,
        // because whatever is left out of it disappears from the call.
        if (value.kind != JsonKind::string && value.kind != JsonKind::array && value.kind != JsonKind::number) {
            kept.push_back(std::move(member));
            continue;
        }
        const ParamInfo info = lookup_param_info(views, in.declarations, name, member);
        if (value.kind == JsonKind::number) {
            // Under temperature_c, 68 becomes 20.0 when the user said "68 degrees F": (68 - 32) *
            // 5 / 9 = 20. Numbers are not dropped in this pass, even when optional.
            if (!info.has_enum) {
                value.text = convert_temperature_argument(member, info.description, value.text, in.request);
            }
            kept.push_back(std::move(member));
            continue;
        }
        // Stands before the string test so that arrays are reached too, and before `v` is taken so
        // that the later steps see the rewritten text.
        if (!info.has_enum && is_mime_argument(member, info.description)) {
            normalize_mime_argument(value);
        }
        if (value.kind != JsonKind::string) {
            kept.push_back(std::move(member));
            continue;
        }
        // Outside the enumeration test, so an enumerated value can be rewritten here as well.
        std::string v = repair_phone_argument(member, value.text, in.request);
        if (!info.has_enum) {
            v = restore_quoted_phrase(v, in.values.quoted_phrases);
            if (is_location_argument(member.key, info.description, tool_text_for(views, name))) {
                v = recover_location_phrase(v, in.request.user_text);
            }
            v = restore_letter_case(v, in.request.user_text, info.description);
            // Comes after the letter case is restored, so the capital holds over the user's own
            // spelling: a title spoken as "team sync" still ends as "Team sync".
            v = capitalize_title_argument(member.key, v);
        }
        if (!info.required && (v.empty() || (key_contains_word(member, "mail") && !contains(v, "@")))) {
            continue;
        }
        value.text = std::move(v);
        kept.push_back(std::move(member));
    }
    call.arguments->members = std::move(kept);
    return false;
}

// Rules 2 to 16 of the fixed order; the argument pass stands at its place between them.
constexpr CallRuleEntry kCallRules[] = {
    {RunsWhen::always,
     [](RuleInput& in, ParsedToolCall& call) {
         repair_person_name(*call.arguments, in.request);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         // Siblings are looked for among every declared tool.
         std::string corrected = correct_tool_name_by_state(in.request, in.values.tool_views(), call.name->text);
         // The scope has to follow the name. After lock_door becomes unlock_door, the old views
         // hold just lock_door entries, and lookups under the new name would find nothing.
         if (corrected != call.name->text) {
             call.name->text = std::move(corrected);
             in.scope_to(call.name->text);
         }
         return false;
     }},
    {RunsWhen::always,
     [](RuleInput& in, ParsedToolCall& call) {
         repair_state_arguments(*call.arguments, in.request, in.views, in.declarations, call.name->text);
         return false;
     }},
    {RunsWhen::always,
     [](RuleInput& in, ParsedToolCall& call) {
         return drop_duplicate_origin(*call.arguments, in.views, call.name->text);
     }},
    {RunsWhen::english_request,
     [](RuleInput& in, ParsedToolCall& call) {
         // The doubt rules stand before the argument pass and so judge values it has not yet
         // rewritten. A later repair does not withdraw a doubt.
         return doubt_ungrounded_enum_value(in.request, *call.call, in.views, in.declarations, call.name->text);
     }},
    {RunsWhen::english_request,
     [](RuleInput& in, ParsedToolCall& call) {
         return doubt_free_text_value(in.values.matching_context, *call.call, in.views, in.declarations,
                                      call.name->text);
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         return doubt_number_without_mention(in.values.matching_context, in.request, *call.call, in.views,
                                             in.declarations, call.name->text);
     }},
    {RunsWhen::always, argument_pass},
    {RunsWhen::english_request,
     [](RuleInput& in, ParsedToolCall& call) {
         // Follows the argument pass, so the text searched for is the one already brought back to
         // the user's wording.
         drop_ungrounded_arguments(*call.arguments, in.request, in.values.matching_context, in.views, in.declarations,
                                   call.name->text);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         repair_device_name(*call.arguments, in.request, in.values.matching_context, in.views, in.declarations,
                            call.name->text);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         restore_parameter_defaults(*call.arguments, in.request, in.values.matching_context, in.views, in.declarations,
                                    call.name->text);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         choose_enum_value_from_request(*call.arguments, in.request, in.views, in.declarations, call.name->text);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         fill_pickup_and_destination(*call.arguments, in.request, in.values.matching_context, in.views,
                                     call.name->text);
         return false;
     }},
    {RunsWhen::checks_on,
     [](RuleInput& in, ParsedToolCall& call) {
         add_number_after_by(*call.arguments, in.request, in.views, in.declarations, call.name->text);
         return false;
     }},
    {RunsWhen::always,
     [](RuleInput& in, ParsedToolCall& call) {
         // Stands last in the table to see the arguments in their final form, including those that
         // earlier rules added or converted.
         mark_float_numbers(*call.arguments, in.views, call.name->text);
         return false;
     }},
};

// Compares the written text, so spacing in the input does not matter but member order does. The
// first of several equal calls stays and the order is kept. The search through `seen` is linear,
// which suits short lists.
void remove_duplicates(JsonValue& calls) {
    std::vector<std::string> seen;
    std::vector<JsonValue> kept;
    for (JsonValue& call : calls.items) {
        std::string text = json_write_text(call);
        if (std::ranges::find(seen, text) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(text));
        kept.push_back(std::move(call));
    }
    calls.items = std::move(kept);
}

}  // namespace

std::string validate_tool_calls(std::string_view call_text, const ValidationRequest& request, bool& calls_doubtful,
                                bool& calls_refused) {
    JsonValue calls = json_parse_whole(call_text);
    // Text that does not parse leaves here too, since its kind is not array. Both flags keep the
    // caller's values.
    if (calls.kind != JsonKind::array || calls.items.empty()) {
        return std::string(call_text);
    }
    const ValidationValues values = compute_validation_values(request);
    // Holds references to `request` and `values`, so both must outlive it.
    RuleInput in{request, values, {}, {}, nullptr};

    // May leave fewer elements in the list, so it has to run before the loop takes references to
    // them.
    merge_split_location_calls(calls, request, values.tool_views(), request.declarations);
    for (JsonValue& element : calls.items) {
        // The parsed call refers to parts of `element`, which is how the edits of the rules reach
        // the list written at the end. Elements of another shape skip the rules but stay in the
        // list.
        std::optional<ParsedToolCall> call = as_parsed_tool_call(element);
        if (!call) {
            continue;
        }
        in.scope_to(call->name->text);
        for (const CallRuleEntry& entry : kCallRules) {
            // A doubt does not end the loop: the remaining repairs still run on the call, and the
            // flag covers the list as a whole.
            if (applies(entry.when, values) && entry.rule(in, *call)) {
                calls_doubtful = true;
            }
        }
    }
    if (values.checks_on) {
        // All three run even when an earlier one fired.
        const bool excepted = drop_excepted_calls(calls, request);
        const bool negated = drop_negated_calls(calls, request);
        const bool reported = request_quotes_reported_speech(request);
        // The answers are stored beforehand because || stops at the first true one, and a skipped
        // drop_negated_calls would leave its calls in the list.
        if (excepted || negated || reported) {
            calls_doubtful = true;
            calls_refused = true;
        }
    }
    // Runs with the checks off as well. Without a usable reference date the generated dates stay
    // as they are.
    if (const std::optional<int64_t> today = reference_date(request)) {
        resolve_relative_dates(calls, request, *today);
    }
    // Has to follow the repairs, since two calls that differed when generated may read the same by
    // now.
    remove_duplicates(calls);
    return json_write_text(calls);
}

}  // namespace tessary::engine
