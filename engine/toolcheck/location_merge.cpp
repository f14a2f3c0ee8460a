/*
 * Repairs a place that was split over neighbouring calls. `merge_split_location_calls` walks the
 * list once and offers each call to the last one kept; `merge_into` checks shape, tool, key and
 * the position of both values in the request, then widens the earlier value and lets the later
 * call go. Every test precedes the single write, so a failed merge leaves both calls as they were.
 */
#include "engine/toolcheck/location_merge.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/toolcheck/location_clean.hpp"
#include "engine/toolcheck/location_detect.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 16> kStopWords{"in",  "at", "on", "near", "of",      "the",   "a",    "an",
                                                      "and", "by", "to", "is",   "located", "which", "that", "s"};
constexpr size_t kMaxBetween = 25;

// The single string argument of a call named like `name`, or null.
[[nodiscard]] JsonMember* single_string_argument(JsonValue& call, const std::string*& name) {
    // `name` is set only on success, and both it and the returned member point into `call`, so
    // they hold only while the call is neither moved nor reshaped.
    if (call.kind != JsonKind::object) {
        return nullptr;
    }
    const JsonValue* name_value = call.find("name");
    JsonValue* arguments = call.find("arguments");
    if (name_value == nullptr || name_value->kind != JsonKind::string || arguments == nullptr ||
        arguments->kind != JsonKind::object || arguments->members.size() != 1 ||
        arguments->members[0].value.kind != JsonKind::string) {
        return nullptr;
    }
    name = &name_value->text;
    return &arguments->members[0];
}

// Whether the later call continues the earlier one's place; on success the earlier value becomes the whole span.
[[nodiscard]] bool merge_into(JsonValue& earlier, JsonValue& later, const ValidationRequest& request,
                              const std::vector<ToolParamView>& views,
                              const std::vector<ToolDeclaration>* declarations) {
    const std::string* earlier_name = nullptr;
    const std::string* later_name = nullptr;
    JsonMember* a = single_string_argument(earlier, earlier_name);
    JsonMember* b = single_string_argument(later, later_name);
    // The null checks must come first: the names are dereferenced right after them.
    if (a == nullptr || b == nullptr || *earlier_name != *later_name || a->key != b->key) {
        return false;
    }
    const ParamInfo info = lookup_param_info(views, declarations, *earlier_name, *a);
    if (!is_location_argument(a->key, info.description, tool_text_for(views, *earlier_name))) {
        return false;
    }
    const std::string text = ascii_lower(request.user_text);
    const std::string first = ascii_lower(a->value.text);
    const std::string second = ascii_lower(b->value.text);
    // An empty value would be found at offset 0 and pass for a place at the start of the request.
    if (first.empty() || second.empty()) {
        return false;
    }
    const size_t k = text.find(first);
    const size_t j = text.find(second);
    if (k == std::string::npos || j == std::string::npos || k >= j) {
        return false;
    }
    const size_t between_start = k + first.size();
    // The subtraction is unsigned and would wrap when the second value starts inside the first,
    // hence the separate branch.
    const std::string_view between = between_start <= j
                                         ? std::string_view(request.user_text).substr(between_start, j - between_start)
                                         : std::string_view(request.user_text).substr(between_start);
    // In "find Blue Cafe in the Old Town" the values start at 5 and 22, and the 8 bytes between
    // them hold only "in" and "the". The merged span is 22 + 8 - 5 = 25 bytes, "Blue Cafe in the
    // Old Town". A gap of 25 bytes or more is refused whatever it holds.
    if (between.size() >= kMaxBetween || std::ranges::any_of(split_words(between), [](const WordSpan& word) {
            return !is_location_stop_word(ascii_lower(word.text));
        })) {
        return false;
    }
    a->value.text = clean_location_phrase(std::string_view(request.user_text).substr(k, j + second.size() - k));
    return true;
}

}  // namespace

bool is_location_stop_word(std::string_view word) { return word_in(word, kStopWords); }

void merge_split_location_calls(JsonValue& calls, const ValidationRequest& request,
                                const std::vector<ToolParamView>& views,
                                const std::vector<ToolDeclaration>* declarations) {
    std::vector<JsonValue> merged;
    for (JsonValue& call : calls.items) {
        // A merged value is the earlier one for the next call, so three pieces can join in turn,
        // provided the widened phrase is itself found in the request.
        if (!merged.empty() && merge_into(merged.back(), call, request, views, declarations)) {
            continue;
        }
        merged.push_back(std::move(call));
    }
    calls.items = std::move(merged);
}

}  // namespace tessary::engine
