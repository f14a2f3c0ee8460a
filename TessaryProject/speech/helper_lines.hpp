#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tessary::speech {

// What one job on a helper produced.
struct HelperJobOutput {
    std::vector<platform::JsonValue> lines;  // the job's lines, up to and including the final one
    std::optional<platform::JsonValue> finalLine;
    bool acknowledged = false;  // a line carried the job's id
    bool timedOut = false;      // the job's time limit fired
    bool unreadable = false;    // a line was not a JSON object; the helper was stopped
};

// The text of member `key` of a helper's JSON line, or nullptr when it is absent or not a string.
[[nodiscard]] const std::string* string_member(const platform::JsonValue& value, std::string_view key);

// Reads one line of a helper's output (without its line feed) into the output of job `jobID`. A line that is
// not a JSON object marks the output unreadable. True when the line ends the job: it is unreadable, the job's
// result, a fatal line, or an error of this job or of no job in particular.
[[nodiscard]] bool take_helper_line(HelperJobOutput& output, std::string_view line, const std::string& jobID);

}  // namespace tessary::speech
