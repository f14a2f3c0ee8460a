#pragma once

#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Adds the whole number that follows the first "by" of the request as the tool's single numeric parameter when
// the call does not set it.
void add_number_after_by(JsonValue& arguments, const ValidationRequest& request,
                         const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                         std::string_view name);

}  // namespace tessary::engine
