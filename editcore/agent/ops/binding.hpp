#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editcore/agent/ops/op_table.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/core/model/output.hpp"

// Binding the arguments of one operation call to the operation's parameters, and the typed readers that
// take one bound argument at a time. Arguments come positionally, as one object of named values, or as
// positional values followed by such an object. The readers accept the spellings a language model writes:
// a number as text ("3s"), a list as text, a boolean as "on" or "off". Every refusal is one English
// sentence for the agent; nothing here changes state.
namespace tessary::agent::ops {

// Named arguments in binding order: positional pairs first, then the members of an object of named values
// in the order written. A name may repeat; every reader uses its first pair.
using Binding = std::vector<std::pair<std::string, parse::Value>>;

// A reader's answer: the refusal, or the value (none when the argument is absent or null).
template <class T> using ArgResult = std::expected<std::optional<T>, std::string>;

// The arguments bound to `op`'s parameters; "<op> takes at most <count> arguments" when there are more
// positional arguments than parameters. Several strings for an operation whose only parameter is `target`
// join into one target with ","; a trailing object supplies named arguments unless it reads as the value of
// a text parameter (it has a key that is no parameter name); a lone empty object binds to a first text
// parameter, whose reader then refuses it.
[[nodiscard]] std::expected<Binding, std::string> bind_args(const OpSpec& op, const std::vector<parse::Value>& args);

// Nothing when every bound name is a parameter of `op`, else "<op> has no parameter <name>; it takes
// <parameter names>" for the first one that is not.
[[nodiscard]] std::expected<void, std::string> check_names(const OpSpec& op, const Binding& binding);

// The value of the first pair with the name; nullptr when there is none or it holds null.
[[nodiscard]] const parse::Value* arg_value(const Binding& binding, std::string_view name);

// Text: a string or bare word as written, a number in its shortest decimal form, a list as its string items
// joined with ","; "<name> must be a string" for a boolean, call or object.
[[nodiscard]] ArgResult<std::string> string_arg(const Binding& binding, std::string_view name);
// As string_arg, with "missing <name>" when the argument is absent.
[[nodiscard]] std::expected<std::string, std::string> required_string_arg(const Binding& binding,
                                                                          std::string_view name);
// A number, or a text that reads as one once trimmed and stripped of trailing "s" ("0.4s", " 3 "); else
// "<name> must be a number".
[[nodiscard]] ArgResult<double> number_arg(const Binding& binding, std::string_view name);
// A boolean, or the exact texts "true"/"on" and "false"/"off"; else "<name> must be true or false".
[[nodiscard]] ArgResult<bool> bool_arg(const Binding& binding, std::string_view name);
// The `seconds` argument, which must be more than 0 ("seconds must be more than 0, not <value>; leave it
// out to keep the current length").
[[nodiscard]] ArgResult<double> duration_arg(const Binding& binding);

// The typewriter effect of a text: off, or on at a speed in characters per second.
struct Typewriter {
    bool on = false;
    double characters_per_second = 0;
    friend bool operator==(const Typewriter&, const Typewriter&) = default;
};
// The `typewriter` argument: true is on at 15 characters per second, false off; a number above 0 is on at
// that speed, 0 or less off; the number reader's refusals otherwise.
[[nodiscard]] ArgResult<Typewriter> typewriter_arg(const Binding& binding);

// The output format a text names, ignoring ASCII case, white space, quotes, hyphens and underscores, with
// "/" read as ":" ("Portrait 9/16", "4:5", "YouTube"); else "Unknown format \"<text>\"; the formats are
// ...".
[[nodiscard]] std::expected<timeline::OutputPreset, std::string> parse_format(std::string_view text);

// A whole text read as a decimal number: optional sign, digits with an optional point (at least one digit),
// optional exponent, or inf, infinity and nan in any case; none for anything else, inner spaces included.
// Too large a magnitude reads as an infinity.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

}  // namespace tessary::agent::ops
