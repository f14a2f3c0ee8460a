#pragma once

// What the chat's tests script the model server's stand-in with, and the project they edit.

#include <string>
#include <string_view>

#include "QuorvelModels/testing/stand_in_script.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"

namespace tessary::app::chat::testing {

// A streamed round that calls one agent operation.
inline platform::JsonValue call_round(const char* name, const char* arguments) {
    using platform::JsonValue;
    JsonValue::Object function{{"name", JsonValue(name)}, {"arguments", JsonValue(arguments)}};
    JsonValue::Object call{{"index", JsonValue(0)}, {"id", JsonValue("call_a")}, {"function", JsonValue(function)}};
    return model_store::testing::finished_round(
        {model_store::testing::sse_chunk({{"tool_calls", JsonValue(JsonValue::Array{JsonValue(call)})}})},
        "tool_calls");
}

// The tour project (`tour` is the path of project-model/testdata/edit-tour-project.json) made 8 seconds long:
// "Hello big (pause) wide world." (s1) from 1 to 7 s, "Good bye." (s2) from 7 to 8 s. Cutting s2 removes an
// eighth, "Hello big" exactly a quarter, s1 three quarters.
inline std::string short_tour(const std::string& tour) {
    std::string text = test_support::read_file(tour);
    const auto replace = [&](std::string_view from, std::string_view to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace(R"("value": 60, "timescale": 1)", R"("value": 8, "timescale": 1)");
    replace(R"("value": 40, "timescale": 1)", R"("value": 14, "timescale": 2)");
    replace(R"("value": 41, "timescale": 1)", R"("value": 15, "timescale": 2)");
    replace(R"("value": 83, "timescale": 2)", R"("value": 16, "timescale": 2)");
    return text;
}

}  // namespace tessary::app::chat::testing
