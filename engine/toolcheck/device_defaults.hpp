#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

[[nodiscard]] bool is_device_key_word(std::string_view word);
// A device-like key word, or a description speaking of a name under a key that is not a place key.
[[nodiscard]] bool is_device_key(std::string_view lowered_key, std::string_view description);
// The single run of one to four content words left after fillers, command words and (with a view) the tool's
// enumerated values and name words are taken out; empty when there is no such single run.
[[nodiscard]] std::string extract_device_phrase(const ValidationRequest& request, const ToolParamView* view);
// A required device-like value found nowhere in the conversation becomes the request's device phrase.
void repair_device_name(JsonValue& arguments, const ValidationRequest& request, std::string_view matching_context,
                        const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                        std::string_view name);
// Imagined values go back to their declared defaults; optional numbers that only repeat an unsaid default go.
void restore_parameter_defaults(JsonValue& arguments, const ValidationRequest& request,
                                std::string_view matching_context, const std::vector<ToolParamView>& views,
                                const std::vector<ToolDeclaration>* declarations, std::string_view name);

}  // namespace tessary::engine
