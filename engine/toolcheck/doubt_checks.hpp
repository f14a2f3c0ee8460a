#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// A required enumerated value that the request neither names nor asks for by a spoken state.
[[nodiscard]] bool doubt_ungrounded_enum_value(const ValidationRequest& request, const JsonValue& call,
                                               const std::vector<ToolParamView>& views,
                                               const std::vector<ToolDeclaration>* declarations, std::string_view name);
// A bare command word, or an unsupported place, in a required free-text parameter.
[[nodiscard]] bool doubt_free_text_value(std::string_view matching_context, const JsonValue& call,
                                         const std::vector<ToolParamView>& views,
                                         const std::vector<ToolDeclaration>* declarations, std::string_view name);
// The first required plain number while the conversation names no number at all.
[[nodiscard]] bool doubt_number_without_mention(std::string_view matching_context, const ValidationRequest& request,
                                                const JsonValue& call, const std::vector<ToolParamView>& views,
                                                const std::vector<ToolDeclaration>* declarations,
                                                std::string_view name);

// Some piece of the (already lowered) key between spaces, hyphens and underscores satisfies the predicate.
[[nodiscard]] bool key_has_word(std::string_view lowered_key, const std::function<bool(std::string_view)>& predicate);
[[nodiscard]] bool is_action_key_word(std::string_view word);
[[nodiscard]] bool is_place_key_word(std::string_view word);
// Months, weekdays, temperature units, currencies, pronouns, am and pm.
[[nodiscard]] bool is_non_place_word(std::string_view word);
[[nodiscard]] bool is_number_word(std::string_view word);
// A digit anywhere in the context, or a number word in the user text.
[[nodiscard]] bool request_mentions_number(std::string_view matching_context, const ValidationRequest& request);
// Maximal runs of ASCII letters, digits, apostrophes and bytes from 0x80 up.
[[nodiscard]] std::vector<std::string> split_word_runs(std::string_view text);

}  // namespace tessary::engine
