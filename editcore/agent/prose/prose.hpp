#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/core/json/value.hpp"

// Reading operation calls that a language model wrote into its prose (chat-template markup, a line of code,
// backquotes, fenced blocks): the calls are reported, never run, and the prose comes back without them.
namespace tessary::prose {

// One call found: the operation's table name and its bound arguments.
struct FoundCall {
    std::string name;
    json::Value arguments;  // an object of parameter name to value
};

struct ProseReading {
    std::string text;              // the prose without the calls
    std::vector<FoundCall> calls;  // in the order found
    std::size_t fragments = 0;     // every call-like fragment recognised, usable or not
};

// A fragment that is no call, one recognised as a call that cannot be read or bound, or a call.
struct NotACall {};
struct BrokenCall {};
using CallOutcome = std::variant<NotACall, BrokenCall, FoundCall>;

// Reads one fragment as a call; `strict` asks for the operation's table name exactly as written.
[[nodiscard]] CallOutcome parse_call(std::string_view text, bool strict);

// "key: value, key = value" pairs (values quoted or bare, bare ones read as booleans or numbers where they
// can be) as one object; none when a key has no ":" or "=", a quote is not closed, or there is no pair.
[[nodiscard]] std::optional<parse::Object> read_pairs(std::string_view text);

// Never fails.
[[nodiscard]] ProseReading read_tool_calls(std::string_view text);

// The prose answer {"calls": [{"arguments", "name"}], "fragments", "text"}.
[[nodiscard]] json::Value prose(const ProseReading& reading);

}  // namespace tessary::prose
