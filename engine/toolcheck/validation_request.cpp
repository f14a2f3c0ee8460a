/*
 * Prepares what the tool-call rules read: one function checks that a JSON element has the shape of
 * a call and returns pointers into it, the other derives a turn's shared values from its request.
 */
#include "engine/toolcheck/validation_request.hpp"

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {

std::optional<ParsedToolCall> as_parsed_tool_call(JsonValue& element) {
    if (element.kind != JsonKind::object) {
        return std::nullopt;
    }
    JsonValue* name = element.find("name");
    JsonValue* arguments = element.find("arguments");
    if (name == nullptr || name->kind != JsonKind::string || arguments == nullptr ||
        arguments->kind != JsonKind::object) {
        return std::nullopt;
    }
    return ParsedToolCall{&element, name, arguments};
}

ValidationValues compute_validation_values(const ValidationRequest& request) {
    ValidationValues values;
    if (request.tool_views != nullptr) {
        // Only the pointer is kept, so the caller's vector has to outlive the returned values.
        values.given_views = request.tool_views;
    } else {
        values.built_views = build_tool_param_views(request.tools_json);
    }
    values.quoted_phrases = extract_quoted_phrases(request.user_text);
    const std::string& earlier = request.history_text.empty() ? request.system_text : request.history_text;
    values.matching_context = normalize_for_matching(earlier + "\n" + request.user_text);
    // A blank user text turns the checks off, which also makes english_request false whatever the
    // language test would say.
    values.checks_on = request.checks_enabled && !trim_chars(request.user_text, " \t\n").empty();
    values.english_request = values.checks_on && !looks_non_english(request.user_text);
    return values;
}

}  // namespace tessary::engine
