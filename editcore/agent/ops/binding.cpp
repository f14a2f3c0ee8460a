/*
 * Binds the arguments of an operation call to parameter names and reads them back as typed values.
 * bind_args makes an ordered list of name and value pairs from positional and named arguments,
 * without checking names or types; check_names then refuses names the operation lacks. The typed
 * readers look a name up through arg_value and have three results: a value, an empty optional when
 * the argument is absent or null, or an error sentence. Numbers given as text go through
 * parse_decimal, while parse_format stands apart and maps loosely written format names to output
 * presets.
 */
#include "editcore/agent/ops/binding.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/ops/list_arguments.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::ops {
namespace {

constexpr double kTypewriterSpeed = 15;  // characters per second when the agent only says true

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a trailing object of a call supplies named arguments instead of being the value of the parameter
// it stands at: always for parameters that no object could mean; for text parameters only when every key
// names a parameter.
bool supplies_named(const OpSpec& op, const ParamSpec& param, const parse::Object& object) {
    // The parameter is the one at the object's own position. An empty object passes the text test
    // too, since all_of holds for no members, and then adds no pairs.
    switch (param.kind) {
    case ParamKind::Boolean:
    case ParamKind::Number:
    case ParamKind::StringList: return true;
    case ParamKind::String:
    case ParamKind::NumberOrString:
        return std::ranges::all_of(object.members, [&](const auto& member) { return has_param(op, member.first); });
    }
    return false;
}

// Keeps order and duplicates; since lookups take the first pair, positional values bound earlier
// win over a trailing object's member of the same name.
void append_members(Binding& binding, const parse::Object& object) {
    for (const auto& [key, value] : object.members) binding.emplace_back(key, value);
}

// The first pair with the name, null included; nullptr when there is none.
const parse::Value* first_pair(const Binding& binding, std::string_view name) {
    // The pointer reaches into binding, so it is valid only while the binding lives and is not
    // changed.
    const auto found = std::ranges::find_if(binding, [&](const auto& pair) { return pair.first == name; });
    return found == binding.end() ? nullptr : &found->second;
}

// Ten to the power of the first significant digit of a validated decimal text that did not fit a double:
// above 0 it overflowed, else it underflowed. Saturates far beyond the range of doubles.
std::int64_t leading_magnitude(std::string_view digits) {
    std::int64_t exponent = 0;
    if (const auto e = digits.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view rest = digits.substr(e + 1);
        digits = digits.substr(0, e);
        const bool negative = !rest.empty() && rest.front() == '-';
        if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
        // The cap keeps the next multiplication by ten within 64 bits however many exponent digits
        // the text has. The loop relies on the caller having checked that only digits remain.
        for (char c : rest) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    // Without a point, the number's point is taken to stand right after its last digit.
    const auto point = std::min(digits.find('.'), digits.size());
    const auto first = digits.find_first_of("123456789");
    // All digits are zero. Returning before the exponent is added matters, as adding a negative
    // one to the minimum would overflow.
    if (first == std::string_view::npos) return std::numeric_limits<std::int64_t>::min();
    // For "250" first is 0 and point is 3, giving 2; for "0.04" first is 3 and point is 1, giving
    // -2. The exponent then shifts this, so "0.04e400" gives 398.
    const auto position =
        first < point ? static_cast<std::int64_t>(point - first - 1) : -static_cast<std::int64_t>(first - point);
    return position + exponent;
}

std::string lower_ascii(std::string_view text) { return agent::detail::fold_ascii(text); }

}  // namespace

std::expected<Binding, std::string> bind_args(const OpSpec& op, const std::vector<parse::Value>& args) {
    const std::size_t count = args.size();
    Binding binding;
    if (count == 0) return binding;
    if (count == 1)
        if (const auto* object = std::get_if<parse::Object>(&args.front().data)) {
            // A lone empty object names nothing, so where the first parameter is text it falls
            // through and is bound as that parameter's value. Any other lone object is taken as
            // named arguments, whatever its keys; check_names judges those.
            const bool binds_to_text =
                object->members.empty() && !op.params.empty() && op.params.front().kind == ParamKind::String;
            if (!binds_to_text) {
                append_members(binding, *object);
                return binding;
            }
        }
    // Several strings for an operation whose one parameter is "target" become one comma-separated
    // text: "a", "b" binds target to "a,b". This has to come before the count check, which would
    // refuse the second argument.
    if (count >= 2 && op.params.size() == 1 && op.params.front().name == "target" &&
        std::ranges::all_of(args,
                            [](const parse::Value& arg) { return std::holds_alternative<std::string>(arg.data); })) {
        std::vector<std::string> pieces;
        for (const auto& arg : args) pieces.push_back(std::get<std::string>(arg.data));
        binding.emplace_back("target", parse::Value{agent::detail::join(pieces, ",")});
        return binding;
    }
    // A trailing object of named arguments counts here too, so two parameters allow one positional
    // value plus the object, not two plus the object. Past this check op.params[i] is in range for
    // each argument.
    if (count > op.params.size())
        return std::unexpected(std::string(op.name) + " takes at most " + std::to_string(op.params.size()) +
                               " arguments");
    for (std::size_t i = 0; i < count; ++i) {
        const auto* object = std::get_if<parse::Object>(&args[i].data);
        // With a text and then a number parameter named seconds, the arguments "Hi", {seconds: 3}
        // bind the text to "Hi" and seconds to 3. The object is spread into pairs instead of
        // becoming the value of the second parameter.
        if (i + 1 == count && count >= 2 && object && supplies_named(op, op.params[i], *object)) {
            append_members(binding, *object);
            break;
        }
        binding.emplace_back(std::string(op.params[i].name), args[i]);
    }
    return binding;
}

std::expected<void, std::string> check_names(const OpSpec& op, const Binding& binding) {
    // Stops at the first unknown name and lists the operation's parameters in their declared
    // order. Values are not looked at.
    for (const auto& [name, value] : binding) {
        if (has_param(op, name)) continue;
        std::vector<std::string> names;
        for (const ParamSpec& param : op.params) names.emplace_back(param.name);
        return std::unexpected(std::string(op.name) + " has no parameter " + name + "; it takes " +
                               agent::detail::join(names, ", "));
    }
    return {};
}

// Null counts as not given, so the readers below treat an explicit null like a missing argument.
const parse::Value* arg_value(const Binding& binding, std::string_view name) {
    const parse::Value* value = first_pair(binding, name);
    if (!value || std::holds_alternative<parse::Null>(value->data)) return nullptr;
    return value;
}

// Bare words, numbers and lists are accepted as text as well; a list becomes its items' texts
// joined by commas. Booleans and objects are refused.
ArgResult<std::string> string_arg(const Binding& binding, std::string_view name) {
    const parse::Value* value = arg_value(binding, name);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value->data)) return *text;
    if (const auto* word = std::get_if<parse::Identifier>(&value->data)) return word->name;
    if (const auto* number = std::get_if<double>(&value->data)) return agent::detail::shortest(*number);
    if (const auto* list = std::get_if<parse::Array>(&value->data)) {
        return agent::detail::join(list_texts(list->items), ",");
    }
    return std::unexpected(std::string(name) + " must be a string");
}

std::expected<std::string, std::string> required_string_arg(const Binding& binding, std::string_view name) {
    auto text = string_arg(binding, name);
    if (!text) return std::unexpected(std::move(text).error());
    // Only an absent or null argument is missing; an empty string is returned as it is.
    if (!*text) return std::unexpected("missing " + std::string(name));
    return std::move(**text);
}

ArgResult<double> number_arg(const Binding& binding, std::string_view name) {
    const parse::Value* value = arg_value(binding, name);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<double>(&value->data)) return *number;
    if (const auto* text = std::get_if<std::string>(&value->data)) {
        // White space is trimmed before the unit is removed, so " 2.5s " reads as 2.5, while "2 s"
        // leaves "2 " and is refused by parse_decimal.
        std::string_view digits = tessary::text::trim_white_space(*text);
        while (!digits.empty() && digits.back() == 's') digits.remove_suffix(1);
        if (const auto number = parse_decimal(digits)) return *number;
    }
    return std::unexpected(std::string(name) + " must be a number");
}

ArgResult<bool> bool_arg(const Binding& binding, std::string_view name) {
    const parse::Value* value = arg_value(binding, name);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&value->data)) return *flag;
    if (const auto* text = std::get_if<std::string>(&value->data)) {
        // The words must match exactly, including case: "True" is an error.
        if (*text == "true" || *text == "on") return true;
        if (*text == "false" || *text == "off") return false;
    }
    return std::unexpected(std::string(name) + " must be true or false");
}

ArgResult<double> duration_arg(const Binding& binding) {
    auto seconds = number_arg(binding, "seconds");
    // An absent value passes through as empty and a failed read keeps its own error; only a number
    // that was read is compared with 0.
    if (seconds && *seconds && **seconds <= 0)
        return std::unexpected("seconds must be more than 0, not " + agent::detail::shortest(**seconds) +
                               "; leave it out to keep the current length");
    return seconds;
}

ArgResult<Typewriter> typewriter_arg(const Binding& binding) {
    // Booleans are handled first because number_arg would refuse them. True takes the default
    // speed, and false gives the same value as a speed of 0 or less, which differs from the empty
    // result for an absent argument.
    if (const parse::Value* first = first_pair(binding, "typewriter"))
        if (const auto* flag = std::get_if<bool>(&first->data))
            return *flag ? Typewriter{true, kTypewriterSpeed} : Typewriter{};
    auto speed = number_arg(binding, "typewriter");
    if (!speed) return std::unexpected(std::move(speed).error());
    if (!*speed) return std::nullopt;
    if (**speed > 0) return Typewriter{true, **speed};
    return Typewriter{};
}

std::expected<timeline::OutputPreset, std::string> parse_format(std::string_view text) {
    using enum timeline::OutputPreset;
    struct Name {
        std::string_view key;
        timeline::OutputPreset preset;
    };
    // Keys must be written as the loop below leaves its input: lower case, with ":" for "/", and
    // without white space, quotes, "-" or "_". Any other spelling could never match.
    static constexpr Name kNames[] = {
        {"portrait", portrait},
        {"vertical", portrait},
        {"tall", portrait},
        {"9:16", portrait},
        {"portrait9:16", portrait},
        {"vertical9:16", portrait},
        {"vertical45", vertical45},
        {"portrait45", vertical45},
        {"4:5", vertical45},
        {"vertical4:5", vertical45},
        {"portrait4:5", vertical45},
        {"square", square},
        {"1:1", square},
        {"square1:1", square},
        {"landscape", landscape},
        {"wide", landscape},
        {"16:9", landscape},
        {"landscape16:9", landscape},
        {"horizontal", landscape},
        {"widescreen", landscape},
        {"youtube", landscape},
    };
    std::string key;
    // Works on code points, so white space outside ASCII is dropped as well. "Vertical 4/5"
    // becomes "vertical4:5" and "Portrait-45" becomes "portrait45"; both give vertical45.
    for (char32_t c : utf8::decode(lower_ascii(text))) {
        if (tessary::text::is_white_space(c) || c == U'"' || c == U'\'' || c == U'-' || c == U'_') continue;
        utf8::append(key, c == U'/' ? U':' : c);
    }
    for (const Name& name : kNames)
        if (name.key == key) return name.preset;
    return std::unexpected("Unknown format \"" + std::string(text) +
                           "\"; the formats are portrait (9:16), vertical45 (4:5), square (1:1) and landscape (16:9)");
}

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading "+"; it is put back
    // on the result. A second sign fails the digit count below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::string word = lower_ascii(text);
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    std::size_t at = 0;
    std::size_t digits = 0;
    const auto skip_digits = [&] {
        std::size_t run = 0;
        while (at < text.size() && is_digit(text[at])) ++at, ++run;
        return run;
    };
    // Digits may stand on either side of the point, so "5." and ".5" pass, but "." alone has none
    // and is refused.
    digits += skip_digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += skip_digits();
    }
    if (digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused rather
        // than read as 1.
        if (skip_digits() == 0) return std::nullopt;
    }
    // The whole text must be used up, which also refuses hexadecimal: "0x10" stops at the "x".
    if (at != text.size()) return std::nullopt;
    double value = 0;
    // from_chars leaves value unchanged when out of range, whether too large or too small, so
    // leading_magnitude tells them apart: "1e400" gives 400 and becomes infinity, "1e-400" gives
    // -400 and becomes 0.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = leading_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace tessary::agent::ops
