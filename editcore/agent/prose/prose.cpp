#include "editcore/agent/prose/prose.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>

#include "base/utf8.hpp"
#include "editcore/agent/detail/batched_put.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/ops/op_table.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value_json.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::prose {
namespace {

constexpr std::string_view kQuoteMarker = "<|\"|>";
constexpr std::string_view kPunctuation = ".,;:!?";
constexpr std::string_view kCallsOpen = R"({"arguments":)";
constexpr std::string_view kCallsName = R"(,"name":")";
constexpr std::string_view kCallsClose = R"("})";

// The text read here is well-formed UTF-8 (read_tool_calls makes it so first). A character is then its lead
// byte and the continuation bytes after it, so one is read from either side without decoding the rest, and
// an ASCII character is found by its byte alone: no byte of a longer sequence is ASCII.
using Decoded = utf8::Step;

// The character that ends at `end`.
Decoded char_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return {utf8::next(text, start).scalar, end - start, true};
}

bool is_identifier(char32_t c) { return c == '_' || agent::detail::is_alphanumeric(c); }

bool is_space(char32_t c) { return tessary::text::is_white_space(c); }

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const Decoded last = char_before(text, text.size());
        if (!is_space(last.scalar)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

std::string_view trim(std::string_view line) { return tessary::text::trim_white_space(line); }

// Where the run of identifier characters (and dots, when asked) from `at` ends.
std::size_t identifier_end(std::string_view text, std::size_t at, bool dots = false) {
    while (at < text.size()) {
        const Decoded next = utf8::next(text, at);
        if (!is_identifier(next.scalar) && !(dots && next.scalar == '.')) break;
        at += next.length;
    }
    return at;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const Decoded next = utf8::next(text, at);
        if (!is_space(next.scalar)) break;
        at += next.length;
    }
    return at;
}

// Every occurrence of `from`, left to right, replaced by `to`; none reaches into what a replacement wrote.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done);
    return out;
}

constexpr char kArgumentMark = '\x1F';
// A call's first byte is one more than its operation's index, and printing tells calls from arguments by it.
static_assert(ops::kOperationCount < static_cast<unsigned char>(kArgumentMark));

// The packed arguments of a binding whose names are all `op`'s parameters.
std::string packed_arguments(const ops::OpSpec& op, const ops::Binding& binding) {
    const auto in_order = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::size_t> order(binding.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (std::ranges::adjacent_find(binding, std::not_fn(in_order)) != binding.end())
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return in_order(binding[a], binding[b]); });
    // Room made once: an argument can be as long as the reply, and growing it step by step would hold it one
    // and a half times over. A repeated name reserves room it does not use, which is never touched.
    std::size_t size = 0;
    for (const auto& pair : binding) size += 2 + parse::printed_size(pair.second);
    std::string out;
    out.reserve(size);
    const std::string* previous = nullptr;
    for (const std::size_t index : order) {
        const auto& [name, value] = binding[index];
        if (previous != nullptr && *previous == name) continue;  // the first pair is the one read
        previous = &name;
        const auto param = std::ranges::find(op.params, name, &ops::ParamSpec::name);
        out += kArgumentMark;
        out += static_cast<char>(param - op.params.begin());
        parse::print_json(out, value);
    }
    return out;
}

// Each packed argument's parameter name and printed value, in order.
template <class Visit> void for_each_argument(const ops::OpSpec& op, std::string_view packed, Visit visit) {
    for (std::size_t at = 0; at < packed.size();) {
        const std::string_view name = op.params[static_cast<unsigned char>(packed[at + 1])].name;
        std::size_t end = at + 2;
        while (end < packed.size() && static_cast<unsigned char>(packed[end]) >= 0x20) ++end;
        visit(name, packed.substr(at + 2, end - at - 2));
        at = end;
    }
}

// Hands the printed arguments object to `put`; its length.
template <class Put> std::size_t put_arguments(const ops::OpSpec& op, std::string_view packed, Put&& put) {
    std::size_t size = 2;
    put("{");
    bool first = true;
    for_each_argument(op, packed, [&](std::string_view name, std::string_view value) {
        if (!first) put(",");
        first = false;
        put("\"");
        put(name);  // table names are plain ASCII: nothing to escape
        put("\":");
        put(value);
        size += (size > 2 ? 1 : 0) + name.size() + 3 + value.size();
    });
    put("}");
    return size;
}

CallOutcome bound(const ops::OpSpec& op, const std::vector<parse::Value>& args) {
    // A trailing object naming something the operation does not take (cut("s1", bogus: 3)) cannot be bound:
    // the call is dropped, as a tool call naming that argument is refused, rather than its pairs becoming the
    // value of the next text parameter.
    if (!args.empty())
        if (const auto* object = std::get_if<parse::Object>(&args.back().data))
            for (const parse::Member& member : object->members)
                if (!ops::has_param(op, member.first)) return BrokenCall{};
    auto binding = ops::bind_args(op, args);
    if (!binding || !ops::check_names(op, *binding)) return BrokenCall{};
    return FoundCall{&op, packed_arguments(op, *binding)};
}

std::optional<parse::Object> pairs_of(std::string_view text) {
    parse::Object object;
    std::size_t at = 0;
    const auto skip = [&](bool commas) {
        while (at < text.size()) {
            const Decoded next = utf8::next(text, at);
            if (!is_space(next.scalar) && !(commas && next.scalar == ',')) break;
            at += next.length;
        }
    };
    for (;;) {
        skip(true);
        if (at >= text.size()) break;
        const std::size_t key_start = at;
        at = identifier_end(text, at);
        if (at == key_start) return std::nullopt;
        std::string key(text.substr(key_start, at - key_start));
        skip(false);
        if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return std::nullopt;
        ++at;
        skip(false);
        if (at >= text.size()) return std::nullopt;
        parse::Value value;
        const Decoded open = utf8::next(text, at);
        if (open.scalar == '"' || open.scalar == '\'' || open.scalar == U'\u2018' || open.scalar == U'\u201C') {
            const char32_t close = open.scalar == U'\u2018'   ? U'\u2019'
                                   : open.scalar == U'\u201C' ? U'\u201D'
                                                              : open.scalar;
            std::string close_text;
            utf8::append(close_text, close);
            const std::size_t end = text.find(close_text, at + open.length);
            if (end == std::string_view::npos) return std::nullopt;
            value.data = std::string(text.substr(at + open.length, end - at - open.length));
            at = end + close_text.size();
        } else {
            const std::size_t start = at;
            while (at < text.size()) {
                const Decoded next = utf8::next(text, at);
                if (is_space(next.scalar) || next.scalar == ',') break;
                at += next.length;
            }
            const std::string_view word = text.substr(start, at - start);
            if (word.empty()) return std::nullopt;
            if (word == "true" || word == "false")
                value.data = word == "true";
            else if (const auto number = ops::parse_decimal(word))
                value.data = *number;
            else
                value.data = std::string(word);
        }
        object.members.emplace_back(std::move(key), std::move(value));
    }
    if (object.members.empty()) return std::nullopt;
    return object;
}

// The one argument of "('text')" or "("text")" whose text is printable ASCII with nothing escaped, the way
// most calls in a reply are written, found without the program reader: it reads that text as itself. None
// for any other arguments, which the reader reads.
std::optional<std::string_view> plain_quoted_argument(std::string_view arguments) {
    if (arguments.size() < 4 || arguments.front() != '(' || arguments.back() != ')') return std::nullopt;
    const char quote = arguments[1];
    if ((quote != '\'' && quote != '"') || arguments[arguments.size() - 2] != quote) return std::nullopt;
    const std::string_view text = arguments.substr(2, arguments.size() - 4);
    const bool plain =
        std::ranges::all_of(text, [quote](char c) { return c >= 0x20 && c < 0x7F && c != quote && c != '\\'; });
    if (!plain) return std::nullopt;
    return text;
}

CallOutcome call_of(std::string_view input, bool strict) {
    std::string_view text = trim(input);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    text = trim(text);
    if (text.starts_with("call:")) text.remove_prefix(5);
    if (text.empty()) return NotACall{};
    const std::size_t end = identifier_end(text, 0, true);
    if (end == 0 || (text[0] >= '0' && text[0] <= '9')) return NotACall{};
    const std::string_view name = text.substr(0, end);
    const ops::OpSpec* op = ops::find_op(name);
    if (!op || (strict && name != op->name)) return NotACall{};
    const std::string_view rest = text.substr(skip_spaces(text, end));
    if (rest.empty()) return NotACall{};
    if (rest.front() == '{') {
        if (rest.back() != '}') return BrokenCall{};
        auto program = rest.find(kQuoteMarker) == std::string_view::npos
                           ? parse::parse_program(rest)
                           : parse::parse_program(replaced(rest, kQuoteMarker, "\""));
        if (!program || program->size() != 1 || !std::holds_alternative<parse::Object>(program->front().data))
            return BrokenCall{};
        return bound(*op, {std::move(program->front())});
    }
    if (rest.front() == '(') {
        if (rest.back() != ')') return BrokenCall{};
        if (const auto argument = plain_quoted_argument(rest))
            return bound(*op, {parse::Value{std::string(*argument)}});
        std::string call(op->name);
        call += rest;
        auto program = parse::parse_program(call);
        if (program) {
            if (program->size() != 1 || !std::holds_alternative<parse::Call>(program->front().data))
                return BrokenCall{};
            return bound(*op, std::get<parse::Call>(program->front().data).args);
        }
        auto pairs = pairs_of(rest.substr(1, rest.size() - 2));
        if (!pairs) return BrokenCall{};
        return bound(*op, {parse::Value{std::move(*pairs)}});
    }
    const std::size_t key_end = identifier_end(rest, 0);
    const std::size_t after = skip_spaces(rest, key_end);
    if (key_end == 0 || after >= rest.size() || (rest[after] != ':' && rest[after] != '=')) return NotACall{};
    auto pairs = pairs_of(rest);
    if (!pairs) return BrokenCall{};
    return bound(*op, {parse::Value{std::move(*pairs)}});
}

// At most `limit` + 1 runs of non-white-space in the text: whether it has more than `limit` words.
bool more_words_than(std::string_view text, std::size_t limit) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded next = utf8::next(text, at);
        at += next.length;
        if (is_space(next.scalar)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            if (++words > limit) return true;
        }
    }
    return false;
}

// Cleans a line that held calls: markup characters out, spaces collapsed, no space before punctuation.
std::string cleaned(std::string text) {
    std::erase_if(text, [](char c) { return c == '*' || c == '_' || c == '`'; });
    std::string_view rest = trim(text);
    std::size_t lead = 0;
    while (lead < rest.size() && (rest[lead] == '-' || rest[lead] == '+')) ++lead;
    rest = trim(rest.substr(lead));
    if (rest.empty()) return {};
    if (rest.back() == ':' && !more_words_than(rest, 4)) return {};
    // Runs of spaces collapse (none stays at either end); other white space stays inside words. Then a space
    // before punctuation goes: with single spaces only, dropping one never puts another before a mark.
    std::string out;
    bool space = false;
    for (const char c : rest) {
        if (c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty() && kPunctuation.find(c) == std::string_view::npos) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The text and calls of a reading as its lines come: lines are trimmed at the end, blank lines at either end
// dropped and runs of them kept as one.
class Walk {
public:
    explicit Walk(ProseReading& reading) : m_reading(reading) {}

    // A call alone on its line, markup calls, or calls between backquotes.
    void line(std::string_view raw) {
        std::string_view whole = trim(raw);
        std::size_t bullets = 0;
        while (bullets < whole.size() && (whole[bullets] == '-' || whole[bullets] == '*' || whole[bullets] == '+'))
            ++bullets;
        whole = trim(whole.substr(bullets));
        while (!whole.empty() && whole.back() == ';') whole.remove_suffix(1);
        if (!whole.empty() && whole.find('`') == std::string_view::npos) {
            auto outcome = call_of(whole, true);
            if (std::holds_alternative<FoundCall>(outcome)) {
                take(std::move(outcome));
                emit({});
                return;
            }
        }
        // Only markup and backquotes make fragments; a line of neither stays as written.
        if (raw.find("call:") == std::string_view::npos && raw.find('`') == std::string_view::npos &&
            raw.find("tool_call") == std::string_view::npos) {
            emit(raw);
            return;
        }
        const std::size_t before = m_reading.fragments;
        std::string text = replaced(replaced(raw, "<|tool_call>", ""), "<tool_call|>", "");
        text = without_markup_calls(text);
        // Calls between backquotes.
        std::string kept;
        std::size_t at = 0;
        for (;;) {
            const std::size_t open = text.find('`', at);
            if (open == std::string::npos) break;
            const std::size_t close = text.find('`', open + 1);
            if (close == std::string::npos) break;
            auto outcome = call_of(std::string_view(text).substr(open + 1, close - open - 1), false);
            kept.append(text, at, open - at);
            if (std::holds_alternative<NotACall>(outcome)) {
                kept.append(text, open, close + 1 - open);
            } else {
                take(std::move(outcome));
            }
            at = close + 1;
        }
        kept.append(text, at);
        if (m_reading.fragments == before)
            emit(raw);
        else
            emit(cleaned(std::move(kept)));
    }

    // A fenced block: when every line that is not blank holds a call, its calls; else the block as written.
    void block(std::string_view opening, std::string_view text, std::size_t first, std::size_t limit,
               std::optional<std::string_view> closing) {
        const FoundCalls::Mark mark = m_reading.calls.mark();
        const std::size_t fragments = m_reading.fragments;
        bool any = false;
        bool all_calls = true;
        for_each_line(text, first, limit, [&](std::string_view line) {
            if (!all_calls || trim(line).empty()) return;
            any = true;
            auto outcome = call_of(line, false);
            if (std::holds_alternative<NotACall>(outcome))
                all_calls = false;
            else
                take(std::move(outcome));
        });
        if (any && all_calls) return;
        m_reading.calls.drop_after(mark);
        m_reading.fragments = fragments;
        emit(opening);
        for_each_line(text, first, limit, [&](std::string_view line) { emit(line); });
        if (closing) emit(*closing);
    }

    // The lines of `text` that start in [first, limit), without their line feed and one carriage return
    // before it.
    template <class Visit>
    static void for_each_line(std::string_view text, std::size_t first, std::size_t limit, Visit visit) {
        for (std::size_t start = first; start < limit;) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            visit(line);
            if (end == text.size()) break;
            start = end + 1;
        }
    }

private:
    void take(CallOutcome outcome) {
        if (std::holds_alternative<NotACall>(outcome)) return;
        ++m_reading.fragments;
        if (auto* call = std::get_if<FoundCall>(&outcome)) m_reading.calls.add(*call);
    }

    // Markup calls, "call:" and a name directly followed by "{" to its closing brace, read and taken out.
    std::string without_markup_calls(std::string_view text) {
        std::string out;  // what is kept before `kept_to`
        std::size_t kept_to = 0;
        for (std::size_t at = text.find("call:"); at != std::string_view::npos; at = text.find("call:", at)) {
            // Taking a call out never puts a letter before the next one: what stood before the call taken
            // out was no letter either, so the text as written answers.
            if (at > 0 && is_identifier(char_before(text, at).scalar)) {
                at += 5;
                continue;
            }
            std::size_t brace = identifier_end(text, at + 5);
            if (brace >= text.size() || text[brace] != '{') {
                at += 5;
                continue;
            }
            std::size_t end = text.size();
            int depth = 0;
            bool quoted = false;
            for (std::size_t i = brace; i < text.size(); ++i) {
                if (text.compare(i, kQuoteMarker.size(), kQuoteMarker) == 0) {
                    quoted = !quoted;
                    i += kQuoteMarker.size() - 1;
                    continue;
                }
                if (quoted) continue;
                if (text[i] == '{') ++depth;
                if (text[i] == '}' && --depth == 0) {
                    end = i + 1;
                    break;
                }
            }
            take(call_of(text.substr(at, end - at), false));
            out.append(text, kept_to, at - kept_to);
            kept_to = end;
            at = end;
        }
        out.append(text, kept_to);
        return out;
    }

    void emit(std::string_view piece) {
        piece = trim_end(piece);
        if (piece.empty()) {
            m_blank = m_started;
            return;
        }
        std::string& text = m_reading.text;
        if (m_started) text += m_blank ? "\n\n" : "\n";
        text += piece;
        m_started = true;
        m_blank = false;
    }

    ProseReading& m_reading;
    bool m_started = false;  // a line is in the text
    bool m_blank = false;    // blank lines came after the last one
};

}  // namespace

std::string FoundCall::arguments() const {
    std::string out;
    put_arguments(*op, packed_arguments, [&](std::string_view piece) { out += piece; });
    return out;
}

void FoundCalls::add(const FoundCall& call) {
    m_packed.push_back(static_cast<char>(1 + (call.op - ops::OPS.data())));
    m_packed.append(call.packed_arguments.data(), call.packed_arguments.size());
    const std::size_t arguments = put_arguments(*call.op, call.packed_arguments, [](std::string_view) {});
    m_printed += (m_count > 0 ? 1 : 0) + kCallsOpen.size() + arguments + kCallsName.size() + call.op->name.size() +
                 kCallsClose.size();
    ++m_count;
}

void FoundCalls::reserve(std::size_t bytes) { m_packed.reserve(bytes); }

void FoundCalls::drop_after(const Mark& mark) {
    m_packed.shrink_to(mark.bytes);
    m_count = mark.count;
    m_printed = mark.printed;
}

std::size_t FoundCalls::printed_size() const { return 2 + m_printed; }

void FoundCalls::print(const std::function<void(std::string_view)>& to) const {
    agent::detail::BatchedPut put(to);
    put("[");
    const std::string_view packed(m_packed.data(), m_packed.size());
    for (std::size_t at = 0; at < packed.size();) {
        const ops::OpSpec& op = ops::OPS[static_cast<std::size_t>(packed[at]) - 1];
        // The call's arguments run to the next operation's byte: every argument begins with its mark and
        // the parameter's index, which the scan steps over.
        std::size_t end = at + 1;
        while (end < packed.size()) {
            const auto byte = static_cast<unsigned char>(packed[end]);
            if (byte == static_cast<unsigned char>(kArgumentMark))
                end += 2;
            else if (byte < 0x20)
                break;
            else
                ++end;
        }
        if (at > 0) put(",");
        put(kCallsOpen);
        put_arguments(op, packed.substr(at + 1, end - at - 1), put);
        put(kCallsName);
        put(op.name);  // table names are plain ASCII: nothing to escape
        put(kCallsClose);
        at = end;
    }
    put("]");
    put.finish();
}

CallOutcome parse_call(std::string_view text, bool strict) {
    if (!utf8::is_valid(text)) return call_of(utf8::repaired(text), strict);
    return call_of(text, strict);
}

std::optional<parse::Object> read_pairs(std::string_view text) {
    if (!utf8::is_valid(text)) return pairs_of(utf8::repaired(text));
    return pairs_of(text);
}

ProseReading read_tool_calls(std::string_view input) {
    std::string copy;
    if (!utf8::is_valid(input)) copy = utf8::repaired(input);
    const std::string_view text = copy.empty() ? input : std::string_view(copy);

    ProseReading reading;
    // The prose without its calls is never longer than the text: room made once, and what stays unused is
    // never touched, so it costs no memory.
    reading.text.reserve(text.size());
    reading.calls.reserve(text.size());
    Walk walk(reading);
    std::optional<std::string_view> opening;
    std::size_t block_first = 0;  // where the block's first line starts
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.substr(skip_spaces(line, 0)).starts_with("```")) {
            if (!opening) {
                opening = line;
                block_first = end + 1;
            } else {
                walk.block(*opening, text, block_first, start, line);
                opening.reset();
            }
        } else if (!opening) {
            walk.line(line);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    if (opening) walk.block(*opening, text, block_first, text.size() + 1, std::nullopt);
    return reading;
}

json::Value prose(ProseReading reading) {
    json::Value out = json::Value::object();
    out.set("calls", json::Value(std::make_shared<const FoundCalls>(std::move(reading.calls))));
    out.set("fragments", reading.fragments);
    out.set("text", std::move(reading.text));
    return out;
}

}  // namespace tessary::agent::prose
