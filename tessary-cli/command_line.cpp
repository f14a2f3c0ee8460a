/*
 * Reads the arguments after the program's name into an Invocation or a UsageError, without
 * touching a file or a socket. readCommandLine runs two loops over one shared index: the first
 * takes --project and stops just past the command word, the second reads what that command
 * accepts. Agent methods have an open grammar, where a flag's name becomes a key in params and is
 * not checked here, so a misspelt key goes out with the request. The commands view and edit know a
 * fixed set of options, and mcp takes none. The first argument that does not fit ends the reading
 * with a message.
 */
#include "tessary-cli/command_line.hpp"

#include <algorithm>
#include <array>

namespace tessary::cli {
using platform::JsonValue;

namespace {

// usage() spells these names out by hand, so a change here needs one there. The match is exact,
// case included: "Inspect" is an unknown command.
constexpr std::array kAgentMethods = {"inspect",       "library", "search", "signals", "analyze",
                                      "link_prepared", "check",   "apply",  "import",  "collect",
                                      "transcribe",    "export",  "preview"};

// A flag's value: JSON when it reads as a JSON value (numbers, true, arrays...), else the text itself.
JsonValue flag_value(std::string_view text) {
    if (auto parsed = platform::parse_json(text); parsed) return std::move(*parsed);
    // The reader takes only objects and arrays at the top: a bare number or word is read inside an array.
    if (auto wrapped = platform::parse_json("[" + std::string(text) + "]"); wrapped && wrapped->as_array().size() == 1)
        return wrapped->as_array().front();
    // Text such as green fails both reads, and 1,2 reads as an array of two, so both stay strings.
    // To send a string that looks like a number, the quotes must be part of the argument: "7" with
    // its quotes gives a string, a bare 7 a number.
    return JsonValue(std::string(text));
}

// The methods' Boolean options, which may stand alone for true.
bool is_boolean_flag(std::string_view flag) {
    return flag == "shows" || flag == "wait" || flag == "library" || flag == "renderPlan";
}

}  // namespace

bool isAgentMethod(std::string_view command) {
    return std::ranges::find(kAgentMethods, command) != kAgentMethods.end();
}

std::string usage() {
    return "usage: tessary [--project <folder>] <command> [options]\n"
           "  <method> [--<key> <value>]... | [--params <json>]   one agent request: inspect, library, search,\n"
           "        signals, analyze, link_prepared, check, apply, import, collect, transcribe, export, preview\n"
           "        (--shows, --wait, --library and --renderPlan alone mean true; inspect, check and apply answer\n"
           "        with the render plan only with --renderPlan)\n"
           "  view [<project>] [--outline]                         the project-view text, or its outline\n"
           "  edit [<project>] [--file <path>] [--ops] [--dry-run] [--operation-id <id>]\n"
           "        apply an edited view text (from the file, else standard input)\n"
           "  mcp                                                  an MCP server on standard input and output\n";
}

std::variant<Invocation, UsageError> readCommandLine(std::span<const std::string_view> arguments) {
    Invocation invocation;
    std::size_t at = 0;
    // The value after the flag at `at`, which it then consumes.
    const auto value_of = [&]() -> std::optional<std::string_view> {
        // The next argument is taken whatever it looks like, even when it starts with "--". The
        // index is left on the value, and the loop's own increment then steps past it.
        if (at + 1 >= arguments.size()) return std::nullopt;
        return arguments[++at];
    };
    for (; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (argument == "--project") {
            const auto folder = value_of();
            if (!folder) return UsageError{"--project needs a folder."};
            invocation.project = std::filesystem::path(*folder);
            continue;
        }
        if (argument.starts_with("-")) return UsageError{"Unknown option before the command: " + std::string(argument)};
        invocation.command = argument;
        // The break skips the loop's increment. Without this step the second loop would meet the
        // command word again as its first argument.
        ++at;
        break;
    }
    // Also reached when the arguments end after a complete --project <folder>.
    if (invocation.command.empty()) return UsageError{"Name a command."};
    const bool method = isAgentMethod(invocation.command);
    if (!method && invocation.command != "view" && invocation.command != "edit" && invocation.command != "mcp")
        return UsageError{"Unknown command: " + invocation.command};
    for (; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // The view text's own instructions name the project after the command: tessary edit <project> --file <f>.
        if (!argument.starts_with("--") && !method && invocation.command != "mcp" && !invocation.project) {
            // Taken once only: with a project already set, from --project or from an earlier
            // argument, the next bare word falls through to the error below.
            invocation.project = std::filesystem::path(argument);
            continue;
        }
        if (!argument.starts_with("--") || argument.size() == 2)
            return UsageError{"Unexpected argument: " + std::string(argument)};
        const std::string_view flag = argument.substr(2);
        if (invocation.command == "view" && flag == "outline") {
            invocation.outline = true;
        } else if (invocation.command == "edit" && flag == "ops") {
            invocation.ops = true;
        } else if (invocation.command == "edit" && flag == "dry-run") {
            invocation.dryRun = true;
        } else if (invocation.command == "edit" && (flag == "operation-id" || flag == "file")) {
            const auto value = value_of();
            if (!value) return UsageError{std::string(argument) + " needs a value."};
            if (flag == "file")
                invocation.file = std::filesystem::path(*value);
            else
                invocation.operationId = std::string(*value);
        } else if (method && flag == "params") {
            const auto value = value_of();
            // A missing value gets a placeholder here so that parsed can be declared in one
            // expression; the test of value below still refuses it.
            auto parsed = value ? platform::parse_json(*value) : platform::JsonResult<JsonValue>(JsonValue());
            if (!value || !parsed || !parsed->is_object()) return UsageError{"--params needs a JSON object."};
            // Merged key by key, so whichever of --params and a single flag comes later wins for a
            // key they share, and the other keys stay.
            for (auto& [key, member] : parsed->as_object()) invocation.params.insert_or_assign(key, member);
        } else if (method && is_boolean_flag(flag) &&
                   (at + 1 >= arguments.size() || arguments[at + 1].starts_with("--"))) {
            invocation.params.insert_or_assign(std::string(flag), true);  // tessary search --shows
        } else if (method) {
            const auto value = value_of();
            if (!value) return UsageError{std::string(argument) + " needs a value."};
            invocation.params.insert_or_assign(std::string(flag), flag_value(*value));
        } else {
            return UsageError{"Unknown option for " + invocation.command + ": " + std::string(argument)};
        }
    }
    return invocation;
}

}  // namespace tessary::cli
