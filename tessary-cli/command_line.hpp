#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/json_value.hpp"

// What one run of the `tessary` command asks for, read from its arguments.
namespace tessary::cli {

struct Invocation {
    std::optional<std::filesystem::path> project;  // --project: that project's socket, else the application's
    std::string command;                           // an agent method, "view", "edit" or "mcp"
    platform::JsonValue::Object params;            // an agent method's params
    bool outline = false;                          // view --outline
    bool ops = false;                              // edit --ops: the text holds operation calls
    bool dryRun = false;                           // edit --dry-run: checked, not applied
    std::optional<std::string> operationId;        // edit --operation-id
    std::optional<std::filesystem::path> file;     // edit --file; else the text comes on standard input
};

// A command line that cannot be run: what to tell the user.
struct UsageError {
    std::string message;
};

// The agent methods the command sends as they are.
[[nodiscard]] bool isAgentMethod(std::string_view command);

// Reads the arguments after the program's name. An agent method takes `--<key> <value>` per params key (a value
// that reads as JSON is taken as JSON, else as a string) or `--params <json object>`.
[[nodiscard]] std::variant<Invocation, UsageError> readCommandLine(std::span<const std::string_view> arguments);

// The usage text printed with a usage error.
[[nodiscard]] std::string usage();

}  // namespace tessary::cli
