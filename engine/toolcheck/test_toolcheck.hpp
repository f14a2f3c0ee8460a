#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine::testing {

// A JSON text as a value; a test fixture that does not parse is a fault of the test.
inline JsonValue parse(std::string_view text) {
    JsonValue value = json_parse_whole(text);
    EXPECT_NE(value.kind, JsonKind::invalid) << text;
    return value;
}

inline ValidationRequest request_for(std::string user_text, std::string tools_json = {}) {
    ValidationRequest request;
    request.user_text = std::move(user_text);
    request.tools_json = std::move(tools_json);
    request.checks_enabled = true;
    return request;
}

// One tool with the given name and "parameters" object text.
inline std::string tool(std::string_view name, std::string_view parameters, std::string_view description = {}) {
    return "{\"name\":\"" + std::string(name) + "\",\"description\":\"" + std::string(description) +
           "\",\"parameters\":" + std::string(parameters) + "}";
}

}  // namespace tessary::engine::testing
