#pragma once

#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Joins neighbouring calls of one tool whose single location arguments stand in order in the request, with only
// stop words between, into one call holding the whole phrase as the user wrote it.
void merge_split_location_calls(JsonValue& calls, const ValidationRequest& request,
                                const std::vector<ToolParamView>& views,
                                const std::vector<ToolDeclaration>* declarations);
[[nodiscard]] bool is_location_stop_word(std::string_view word);

}  // namespace tessary::engine
