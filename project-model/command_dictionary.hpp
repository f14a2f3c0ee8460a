#pragma once

#include "platform/json/json_value.hpp"

namespace tessary::model {

// A command as the application builds it before it goes into an edit request: key text to JSON value, with
// "type" holding the snake_case command name.
using CommandDictionary = platform::JsonValue::Object;

}  // namespace tessary::model
