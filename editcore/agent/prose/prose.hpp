#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/growing_buffer.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/core/json/value.hpp"

namespace tessary::agent::ops {
struct OpSpec;
}  // namespace tessary::agent::ops

// Reading operation calls that a language model wrote into its prose (chat-template markup, a line of code,
// backquotes, fenced blocks): the calls are reported, never run, and the prose comes back without them.
namespace tessary::agent::prose {

// One call found: the operation and its bound arguments, packed: for each parameter given, in byte order of
// the names and the first pair of a repeated name, the byte 0x1F, the parameter's index in the operation's
// list and the value printed as JSON. Printed JSON holds no byte below 0x20 unescaped, so the marks stand out.
struct FoundCall {
    const ops::OpSpec* op = nullptr;
    std::string packed_arguments;

    // The arguments as one JSON object.
    [[nodiscard]] std::string arguments() const;
};

// The calls found in a text, packed for the answer: a reply of millions of one-line calls keeps about its
// own length until the answer, several times longer, is printed. Prints as the list [{"arguments", "name"}]
// in the order the calls were added.
class FoundCalls final : public json::PackedPart {
public:
    // What add has added so far, to go back to with drop_after.
    struct Mark {
        std::size_t bytes = 0;
        std::size_t count = 0;
        std::size_t printed = 0;
    };

    void add(const FoundCall& call);
    // Room for `bytes` of packed calls made once. Most replies' calls pack into fewer bytes than the reply
    // has, and room never used is never touched; numbers pack longer ("0" as "0.0"), and the calls then grow
    // without their bytes being copied.
    void reserve(std::size_t bytes);
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] Mark mark() const { return {m_packed.size(), m_count, m_printed}; }
    // Drops the calls added after the mark was taken.
    void drop_after(const Mark& mark);

    [[nodiscard]] std::size_t printed_size() const override;
    void print(const std::function<void(std::string_view)>& put) const override;

private:
    // Per call one byte, 1 + the operation's index in the table (below 0x1F), then its packed arguments.
    GrowingBuffer<char> m_packed;
    std::size_t m_count = 0;
    std::size_t m_printed = 0;  // the printed length of the calls without the list's brackets
};

struct ProseReading {
    std::string text;           // the prose without the calls
    FoundCalls calls;           // in the order found
    std::size_t fragments = 0;  // every call-like fragment recognised, usable or not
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

// Never fails. An ill-formed UTF-8 sequence reads as U+FFFD, and comes back as one in the text.
[[nodiscard]] ProseReading read_tool_calls(std::string_view text);

// The prose answer {"calls": [{"arguments", "name"}], "fragments", "text"}; the calls stay packed in it.
[[nodiscard]] json::Value prose(ProseReading reading);

}  // namespace tessary::agent::prose
