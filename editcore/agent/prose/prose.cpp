#include "editcore/agent/prose/prose.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/ops/op_table.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value_json.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::prose {
namespace {

constexpr std::u32string_view kQuoteMarker = U"<|\"|>";
constexpr std::string_view kPunctuation = ".,;:!?";

bool is_identifier(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return agent_detail::is_alphanumeric(c);
}

bool is_space(char32_t c) { return text::is_white_space(c); }

std::u32string trim(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::u32string(text.substr(begin, end - begin));
}

std::string encode(std::u32string_view text) { return utf8::encode(text); }

void replace_all(std::u32string& text, std::u32string_view from, std::u32string_view to) {
    for (std::size_t at = text.find(from); at != std::u32string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

CallOutcome bound(const ops::OpSpec& op, std::vector<parse::Value> args) {
    auto binding = ops::bind_args(op, args);
    if (!binding || !ops::check_names(op, *binding)) return BrokenCall{};
    json::Value arguments = json::Value::object();
    for (const auto& [name, value] : *binding)
        if (!arguments.find(name)) arguments.set(name, parse::to_json(value));  // the first pair is the one read
    return FoundCall{std::string(op.name), std::move(arguments)};
}

std::optional<parse::Object> read_pairs_u32(std::u32string_view text) {
    parse::Object object;
    std::size_t at = 0;
    const auto skip = [&](bool commas) {
        while (at < text.size() && (is_space(text[at]) || (commas && text[at] == ','))) ++at;
    };
    for (;;) {
        skip(true);
        if (at >= text.size()) break;
        const std::size_t key_start = at;
        while (at < text.size() && is_identifier(text[at])) ++at;
        if (at == key_start) return std::nullopt;
        std::string key = encode(text.substr(key_start, at - key_start));
        skip(false);
        if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return std::nullopt;
        ++at;
        skip(false);
        if (at >= text.size()) return std::nullopt;
        parse::Value value;
        const char32_t open = text[at];
        if (open == '"' || open == '\'' || open == U'\u2018' || open == U'\u201C') {
            const char32_t close = open == U'\u2018' ? U'\u2019' : open == U'\u201C' ? U'\u201D' : open;
            const std::size_t end = text.find(close, at + 1);
            if (end == std::u32string_view::npos) return std::nullopt;
            value.data = encode(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            const std::size_t start = at;
            while (at < text.size() && !is_space(text[at]) && text[at] != ',') ++at;
            const std::string word = encode(text.substr(start, at - start));
            if (word.empty()) return std::nullopt;
            if (word == "true" || word == "false")
                value.data = word == "true";
            else if (const auto number = ops::parse_decimal(word))
                value.data = *number;
            else
                value.data = word;
        }
        object.members.emplace_back(std::move(key), std::move(value));
    }
    if (object.members.empty()) return std::nullopt;
    return object;
}

CallOutcome parse_call_u32(std::u32string_view input, bool strict) {
    std::u32string text = trim(input);
    while (!text.empty() && text.back() == ';') text.pop_back();
    text = trim(text);
    if (text.starts_with(U"call:")) text.erase(0, 5);
    if (text.empty()) return NotACall{};
    std::size_t end = 0;
    while (end < text.size() && (is_identifier(text[end]) || text[end] == '.')) ++end;
    if (end == 0 || (text[0] >= '0' && text[0] <= '9')) return NotACall{};
    const std::string name = encode(std::u32string_view(text).substr(0, end));
    const ops::OpSpec* op = ops::find_op(name);
    if (!op || (strict && name != op->name)) return NotACall{};
    std::size_t rest_start = end;
    while (rest_start < text.size() && is_space(text[rest_start])) ++rest_start;
    std::u32string rest = text.substr(rest_start);
    if (rest.empty()) return NotACall{};
    if (rest.front() == '{') {
        if (rest.back() != '}') return BrokenCall{};
        replace_all(rest, kQuoteMarker, U"\"");
        auto program = parse::parse_program(encode(rest));
        if (!program || program->size() != 1 || !std::holds_alternative<parse::Object>(program->front().data))
            return BrokenCall{};
        return bound(*op, {std::move(program->front())});
    }
    if (rest.front() == '(') {
        if (rest.back() != ')') return BrokenCall{};
        auto program = parse::parse_program(std::string(op->name) + encode(rest));
        if (program) {
            if (program->size() != 1 || !std::holds_alternative<parse::Call>(program->front().data))
                return BrokenCall{};
            return bound(*op, std::get<parse::Call>(program->front().data).args);
        }
        auto pairs = read_pairs_u32(std::u32string_view(rest).substr(1, rest.size() - 2));
        if (!pairs) return BrokenCall{};
        return bound(*op, {parse::Value{std::move(*pairs)}});
    }
    std::size_t key_end = 0;
    while (key_end < rest.size() && is_identifier(rest[key_end])) ++key_end;
    std::size_t after = key_end;
    while (after < rest.size() && is_space(rest[after])) ++after;
    if (key_end == 0 || after >= rest.size() || (rest[after] != ':' && rest[after] != '=')) return NotACall{};
    auto pairs = read_pairs_u32(rest);
    if (!pairs) return BrokenCall{};
    return bound(*op, {parse::Value{std::move(*pairs)}});
}

struct Walk {
    std::vector<std::string> pieces;
    std::vector<FoundCall> calls;
    std::size_t fragments = 0;

    void take(CallOutcome outcome) {
        if (std::holds_alternative<NotACall>(outcome)) return;
        ++fragments;
        if (auto* call = std::get_if<FoundCall>(&outcome)) calls.push_back(std::move(*call));
    }

    void flush_block(const std::u32string& opening, const std::vector<std::u32string>& lines,
                     const std::optional<std::u32string>& closing) {
        std::vector<CallOutcome> outcomes;
        bool all_calls = false;
        for (const auto& line : lines) {
            if (trim(line).empty()) continue;
            outcomes.push_back(parse_call_u32(line, false));
            all_calls = true;
        }
        for (const auto& outcome : outcomes)
            if (std::holds_alternative<NotACall>(outcome)) all_calls = false;
        if (all_calls) {
            for (auto& outcome : outcomes) take(std::move(outcome));
            return;
        }
        pieces.push_back(encode(opening));
        for (const auto& line : lines) pieces.push_back(encode(line));
        if (closing) pieces.push_back(encode(*closing));
    }

    // Cleans a line that held calls: markup characters out, spaces collapsed, no space before punctuation.
    static std::string cleaned(std::u32string text) {
        std::erase_if(text, [](char32_t c) { return c == '*' || c == '_' || c == '`'; });
        text = trim(text);
        std::size_t lead = 0;
        while (lead < text.size() && (text[lead] == '-' || text[lead] == '+')) ++lead;
        text = trim(std::u32string_view(text).substr(lead));
        if (text.empty()) return {};
        if (text.back() == ':' && view::whitespace_words(encode(text)).size() <= 4) return {};
        // Runs of spaces collapse; other white space stays inside words.
        std::string out;
        bool space = false;
        for (const char c : encode(text)) {
            if (c == ' ') {
                space = true;
                continue;
            }
            if (space && !out.empty()) out += ' ';
            space = false;
            out += c;
        }
        for (const char mark : kPunctuation) {
            const std::string spaced = std::string(" ") + mark;
            for (std::size_t at = out.find(spaced); at != std::string::npos; at = out.find(spaced, at))
                out.erase(at, 1);
        }
        return out;
    }

    void line(const std::u32string& raw) {
        // A call alone on its line.
        std::u32string whole = trim(raw);
        std::size_t bullets = 0;
        while (bullets < whole.size() && (whole[bullets] == '-' || whole[bullets] == '*' || whole[bullets] == '+'))
            ++bullets;
        whole = trim(std::u32string_view(whole).substr(bullets));
        while (!whole.empty() && whole.back() == ';') whole.pop_back();
        if (!whole.empty() && whole.find('`') == std::u32string::npos) {
            auto outcome = parse_call_u32(whole, true);
            if (std::holds_alternative<FoundCall>(outcome)) {
                take(std::move(outcome));
                pieces.emplace_back();
                return;
            }
        }
        const std::size_t before = fragments;
        std::u32string text = raw;
        replace_all(text, U"<|tool_call>", U"");
        replace_all(text, U"<tool_call|>", U"");
        // Markup calls: "call:" and a name directly followed by "{", to its closing brace.
        for (std::size_t at = text.find(U"call:"); at != std::u32string::npos; at = text.find(U"call:", at)) {
            if (at > 0 && is_identifier(text[at - 1])) {
                at += 5;
                continue;
            }
            std::size_t brace = at + 5;
            while (brace < text.size() && is_identifier(text[brace])) ++brace;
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
            take(parse_call_u32(std::u32string_view(text).substr(at, end - at), false));
            text.erase(at, end - at);
        }
        // Calls between backquotes.
        std::u32string kept;
        std::size_t at = 0;
        for (;;) {
            const std::size_t open = text.find('`', at);
            if (open == std::u32string::npos) break;
            const std::size_t close = text.find('`', open + 1);
            if (close == std::u32string::npos) break;
            auto outcome = parse_call_u32(std::u32string_view(text).substr(open + 1, close - open - 1), false);
            kept += text.substr(at, open - at);
            if (std::holds_alternative<NotACall>(outcome)) {
                kept += text.substr(open, close + 1 - open);
            } else {
                take(std::move(outcome));
            }
            at = close + 1;
        }
        kept += text.substr(at);
        pieces.push_back(fragments == before ? encode(raw) : cleaned(kept));
    }
};

}  // namespace

CallOutcome parse_call(std::string_view text, bool strict) {
    return parse_call_u32(agent_detail::decode(text), strict);
}

std::optional<parse::Object> read_pairs(std::string_view text) { return read_pairs_u32(agent_detail::decode(text)); }

ProseReading read_tool_calls(std::string_view input) {
    Walk walk;
    std::optional<std::u32string> opening;
    std::vector<std::u32string> block;
    const std::u32string text = agent_detail::decode(input);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::u32string::npos) end = text.size();
        std::u32string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t lead = 0;
        while (lead < line.size() && is_space(line[lead])) ++lead;
        if (std::u32string_view(line).substr(lead).starts_with(U"```")) {
            if (!opening) {
                opening = line;
                block.clear();
            } else {
                walk.flush_block(*opening, block, line);
                opening.reset();
            }
        } else if (opening) {
            block.push_back(line);
        } else {
            walk.line(line);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    if (opening) walk.flush_block(*opening, block, std::nullopt);

    std::string joined;
    for (std::size_t i = 0; i < walk.pieces.size(); ++i) joined += (i > 0 ? "\n" : "") + walk.pieces[i];
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = joined.find('\n', from);
        std::string line = joined.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const std::u32string decoded = agent_detail::decode(line);
        std::size_t keep = decoded.size();
        while (keep > 0 && is_space(decoded[keep - 1])) --keep;
        lines.push_back(encode(std::u32string_view(decoded).substr(0, keep)));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::vector<std::string> out;
    for (auto& line : lines) {
        if (line.empty() && (out.empty() || out.back().empty())) continue;
        out.push_back(std::move(line));
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    ProseReading reading;
    for (std::size_t i = 0; i < out.size(); ++i) reading.text += (i > 0 ? "\n" : "") + out[i];
    reading.calls = std::move(walk.calls);
    reading.fragments = walk.fragments;
    return reading;
}

json::Value prose(const ProseReading& reading) {
    json::Value calls = json::Value::array();
    for (const auto& call : reading.calls) {
        json::Value entry = json::Value::object();
        entry.set("arguments", call.arguments);
        entry.set("name", call.name);
        calls.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out.set("calls", std::move(calls));
    out.set("fragments", reading.fragments);
    out.set("text", reading.text);
    return out;
}

}  // namespace tessary::prose
