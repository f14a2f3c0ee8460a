#pragma once

#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// The single enumeration value that the request names as whole words replaces another value it does not name.
void choose_enum_value_from_request(JsonValue& arguments, const ValidationRequest& request,
                                    const std::vector<ToolParamView>& views,
                                    const std::vector<ToolDeclaration>* declarations, std::string_view name);
// Integer-looking numbers of float, number or double parameters (and arrays of them) get ".0".
void mark_float_numbers(JsonValue& arguments, const std::vector<ToolParamView>& views, std::string_view name);

}  // namespace tessary::engine
