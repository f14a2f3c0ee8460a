#include "engine/schema/schema_check.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

// More variants than this (with the readings already kept) leave a value unchecked, so the set stays small.
constexpr size_t kMaxAlternatives = 17;

bool is_check_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_sign_or_exponent_byte(unsigned char c) { return c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

bool grounding_contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool has_digit(std::string_view text) {
    for (const char c : text) {
        if (is_check_digit(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

bool any_equal(const std::vector<std::string>& values, std::string_view text) {
    for (const std::string& v : values) {
        if (v == text) return true;
    }
    return false;
}

// The code point of well-formed UTF-8 at `at`.
uint32_t code_point_at(std::string_view s, size_t at) {
    const auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    uint32_t cp = lead & (0x3Fu >> extra);
    for (int i = 1; i <= extra; ++i) cp = cp << 6 | (byte(size_t(i)) & 0x3Fu);
    return cp;
}

// Whether the escape being read (a backslash, "\u" and some of its digits, or a high surrogate waiting for its low
// half) can still end in the character that `candidate` has next after the decoded text, so that the value can go
// on as `candidate` does. An escape adds nothing to the text until it is whole, so the value checks pass it byte by
// byte; without this, "\u00" could be taken where no fourth digit spells what a key or a choice needs next, and the
// call would end with no admissible token.
bool escape_reaches(std::string_view candidate, const ArgumentValueText& value) {
    if (candidate.size() <= value.text.size() || !candidate.starts_with(value.text)) return false;
    const uint32_t cp = code_point_at(candidate, value.text.size());
    uint32_t unit = cp;
    if (cp > 0xFFFF) {
        const uint32_t high = 0xD800 + ((cp - 0x10000) >> 10);
        unit = value.pending_surrogate == 0 ? high : 0xDC00 + ((cp - 0x10000) & 0x3FF);
        if (value.pending_surrogate != 0 && value.pending_surrogate != high) return false;
    } else if (value.pending_surrogate != 0) {
        return false;
    }
    if (value.escape_state < 2) return true;  // a backslash spells any unit with "u"
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < value.hex_digits.size() && i < 4; ++i) {
        const char digit = static_cast<char>(value.hex_digits[i] | 0x20);  // lower case
        if (kDigits[(unit >> (12 - 4 * i)) & 0xF] != digit) return false;
    }
    return true;
}

bool escape_reaches_any(const std::vector<std::string>& values, const ArgumentValueText& value) {
    for (const std::string& v : values) {
        if (escape_reaches(v, value)) return true;
    }
    return false;
}

// The same for a value that must appear in the grounding text: each place the text appears is a candidate.
bool escape_reaches_grounding(std::string_view grounding, const ArgumentValueText& value) {
    for (size_t at = grounding.find(value.text); at != std::string_view::npos;
         at = grounding.find(value.text, at + 1)) {
        if (escape_reaches(grounding.substr(at), value)) return true;
    }
    return false;
}

bool is_grounded(const ArgumentSchema& v, const SchemaStepInput& in) {
    return v.grounded && in.grounding_text != nullptr && !in.grounding_text->empty();
}

// Working space of one pattern step, on the caller's stack: a valid program has at most kPatternMaxStates states, each
// entered once per closure and pushing at most two successors.
struct PatternScratch {
    std::array<uint32_t, 2 * kPatternMaxStates + 1> stack;
    std::array<uint8_t, kPatternMaxStates> next;
};

void pattern_add_state(const std::vector<PatternState>& states, std::span<uint8_t> set, uint32_t first, size_t position,
                       size_t length, bool& matched, PatternScratch& scratch) {
    std::array<uint32_t, 2 * kPatternMaxStates + 1>& stack = scratch.stack;
    size_t depth = 0;
    stack[depth++] = first;
    while (depth > 0) {
        const uint32_t s = stack[--depth];
        if (s >= states.size() || set[s] != 0) continue;
        set[s] = 1;
        const PatternState& state = states[s];
        switch (state.op) {
        case PatternState::split:
            stack[depth++] = state.alternative;
            stack[depth++] = state.next;
            break;
        case PatternState::jump: stack[depth++] = state.next; break;
        case PatternState::begin:
            if (position == 0) stack[depth++] = s + 1;
            break;
        case PatternState::end:
            if (position == length) stack[depth++] = s + 1;
            break;
        case PatternState::match: matched = true; break;
        default: break;
        }
    }
}

bool class_contains(const PatternState& state, uint32_t cp) {
    bool inside = false;
    for (const auto& [low, high] : state.ranges) {
        if (cp >= low && cp <= high) {
            inside = true;
            break;
        }
    }
    return inside != state.negated;
}

// A position that is never the end: a value still growing may go on.
constexpr size_t kNotAtEnd = SIZE_MAX;

// One pattern's part of a frame's pattern runs: a flag per program state, then the matched flag.
std::span<uint8_t> pattern_run(std::vector<uint8_t>& runs, size_t& offset, const CompiledPattern& pattern) {
    const std::span<uint8_t> run(runs.data() + offset, pattern.states.size() + 1);
    offset += run.size();
    return run;
}

void pattern_run_start(const CompiledPattern& pattern, std::span<uint8_t> run, PatternScratch& scratch) {
    bool matched = !pattern.valid;
    if (pattern.valid)
        pattern_add_state(pattern.states, run.first(pattern.states.size()), 0, 0, kNotAtEnd, matched, scratch);
    run.back() = matched ? 1 : 0;
}

// Moves the run past code point `cp` (what follows a code point is never the value's start); "$" waits for the finish.
void pattern_run_read(const CompiledPattern& pattern, std::span<uint8_t> run, uint32_t cp, PatternScratch& scratch) {
    if (run.back() != 0) return;
    const std::vector<PatternState>& states = pattern.states;
    const std::span<uint8_t> next(scratch.next.data(), states.size());
    std::fill(next.begin(), next.end(), 0);
    bool matched = false;
    for (uint32_t s = 0; s < states.size(); ++s) {
        if (run[s] == 0) continue;
        const PatternState& state = states[s];
        const bool consumes = (state.op == PatternState::character && state.code_point == cp) ||
                              (state.op == PatternState::klass && class_contains(state, cp));
        if (consumes) pattern_add_state(states, next, s + 1, 1, kNotAtEnd, matched, scratch);
    }
    pattern_add_state(states, next, 0, 1, kNotAtEnd, matched, scratch);
    std::copy(next.begin(), next.end(), run.begin());
    run.back() = matched ? 1 : 0;
}

// The value has ended: every "$" reached passes. `position` is 0 for an empty value, else 1.
bool pattern_run_finish(const CompiledPattern& pattern, std::span<uint8_t> run, size_t position,
                        PatternScratch& scratch) {
    if (run.back() != 0) return true;
    const std::vector<PatternState>& states = pattern.states;
    const std::span<uint8_t> set = run.first(states.size());
    bool matched = false;
    for (uint32_t s = 0; s < states.size(); ++s) {
        if (set[s] != 0 && states[s].op == PatternState::end) {
            pattern_add_state(states, set, s + 1, position, position, matched, scratch);
        }
    }
    return matched;
}

// Reads the value's code points into the frame's runs (started when empty): all of them when `ended`, else those
// whose reading later bytes cannot change.
void pattern_runs_read(SchemaFrame& top, std::span<const CompiledPattern> patterns, std::string_view text, bool ended,
                       PatternScratch& scratch) {
    std::vector<uint8_t>& runs = top.pattern_runs;
    if (runs.empty()) {
        size_t size = 0;
        for (const CompiledPattern& pattern : patterns) {
            size += pattern.states.size() + 1;
        }
        runs.assign(size, 0);
        size_t offset = 0;
        for (const CompiledPattern& pattern : patterns) {
            pattern_run_start(pattern, pattern_run(runs, offset, pattern), scratch);
        }
        top.pattern_read = 0;
    }
    while (top.pattern_read < text.size() && (ended || text.size() - top.pattern_read >= 4)) {
        const uint32_t cp = utf8_next_codepoint(text, top.pattern_read);
        size_t offset = 0;
        for (const CompiledPattern& pattern : patterns) {
            pattern_run_read(pattern, pattern_run(runs, offset, pattern), cp, scratch);
        }
    }
}

// Whether every pattern is found in the whole value, which the runs have read; leaves the runs empty.
bool pattern_runs_finish(SchemaFrame& top, std::span<const CompiledPattern> patterns, std::string_view text) {
    PatternScratch scratch;
    pattern_runs_read(top, patterns, text, true, scratch);
    bool found = true;
    size_t offset = 0;
    for (const CompiledPattern& pattern : patterns) {
        const std::span<uint8_t> run = pattern_run(top.pattern_runs, offset, pattern);
        found = found && pattern_run_finish(pattern, run, text.empty() ? 0 : 1, scratch);
    }
    top.pattern_runs.clear();
    top.pattern_read = 0;
    return found;
}

// Sets the frame's check mode for a value of `v` that begins with `ch`; false when that beginning cannot fit.
bool schema_value_start(SchemaFrame& top, const ArgumentSchema& v, const SchemaStepInput& in, unsigned char ch) {
    const std::string& text = in.value->text;
    if (v.kind == SchemaKind::enumeration) {
        if (ch == 't' || ch == 'f' || ch == 'n') return true;
        if (ch == '"') {
            top.mode = SchemaCheckMode::string;
            top.pattern_runs.clear();
            return true;
        }
        top.mode = SchemaCheckMode::number;
        return value_prefix_of_any(v.number_values, text);
    }
    const bool grounded = is_grounded(v, in);
    const bool numeric_start = ch == '-' || is_check_digit(ch);
    if (ch == '"' && grounded) {
        top.mode = SchemaCheckMode::grounded_string;
    } else if (grounded && numeric_start) {
        top.mode = SchemaCheckMode::grounded_number;
        return grounding_contains(*in.grounding_text, text);
    } else if ((v.kind == SchemaKind::integer || v.has_minimum || v.has_maximum || v.multiple_of > 0) &&
               numeric_start) {
        top.mode = SchemaCheckMode::number;
    } else if (ch == '"' && (v.min_length >= 0 || v.max_length >= 0 || !v.patterns.empty())) {
        top.mode = SchemaCheckMode::string;
        top.pattern_runs.clear();
    }
    return true;
}

bool number_fits(const ArgumentSchema& v, std::string_view text) {
    if (!v.number_values.empty()) return any_equal(v.number_values, text);
    const double x = json_prefix_double(text);
    if (v.has_minimum && (x < v.minimum || (v.exclusive_minimum && x == v.minimum))) return false;
    if (v.has_maximum && (x > v.maximum || (v.exclusive_maximum && x == v.maximum))) return false;
    if (v.multiple_of > 0) {
        // A number beyond the double range is no multiple of anything; its difference would be NaN and pass.
        const double q = x / v.multiple_of;
        if (!std::isfinite(q) || std::fabs(q - std::nearbyint(q)) > 1e-9) return false;
    }
    return true;
}

// One byte of the value the frame checks; false rejects it. Leaves the mode at none when the value has ended.
bool schema_value_step(SchemaFrame& top, const SchemaStepInput& in, unsigned char ch) {
    const ArgumentSchema& v = *top.value_schema;
    const ArgumentValueText& value = *in.value;
    const bool closing_quote = in.mode_before == LexerMode::string && ch == '"';
    switch (top.mode) {
    case SchemaCheckMode::grounded_string:
        if (closing_quote) {
            top.mode = SchemaCheckMode::none;
            return true;
        }
        if (!value.changed) return escape_reaches_grounding(*in.grounding_text, value);
        return value.text.empty() || grounding_contains(*in.grounding_text, value.text);
    case SchemaCheckMode::grounded_number:
        if (is_check_digit(ch) || is_sign_or_exponent_byte(ch))
            return grounding_contains(*in.grounding_text, value.text);
        top.mode = SchemaCheckMode::none;
        return true;
    case SchemaCheckMode::string: {
        const auto count = static_cast<int64_t>(value.code_points);
        if (!closing_quote) {
            if (!v.patterns.empty()) {
                PatternScratch scratch;
                pattern_runs_read(top, v.patterns, value.text, false, scratch);
            }
            if (!value.changed) {
                // An escape under way adds a character: there must be room for it, and a choice it can begin.
                if (v.max_length >= 0 && count >= v.max_length) return false;
                return v.string_values.empty() || escape_reaches_any(v.string_values, value);
            }
            if (!v.string_values.empty() && !value_prefix_of_any(v.string_values, value.text)) return false;
            return v.max_length < 0 || count <= v.max_length;
        }
        top.mode = SchemaCheckMode::none;
        if (!v.string_values.empty() && !any_equal(v.string_values, value.text)) return false;
        if ((v.min_length >= 0 && count < v.min_length) || (v.max_length >= 0 && count > v.max_length)) return false;
        return v.patterns.empty() || pattern_runs_finish(top, v.patterns, value.text);
    }
    case SchemaCheckMode::number: {
        if (!is_check_digit(ch) && !is_sign_or_exponent_byte(ch)) {
            top.mode = SchemaCheckMode::none;
            return number_fits(v, value.text);
        }
        if (!is_check_digit(ch) && v.kind == SchemaKind::integer) return false;
        if (value.text.size() > 20) return false;
        // Only a non-negative integer part can grow past the maximum: more digits after "-" make it smaller.
        if (is_check_digit(ch) && v.has_maximum && value.text.find_first_of(".eE") == std::string::npos &&
            value.text[0] != '-' && json_prefix_double(value.text) > v.maximum) {
            return false;
        }
        return v.number_values.empty() || value_prefix_of_any(v.number_values, value.text);
    }
    case SchemaCheckMode::none:
    case SchemaCheckMode::key: return true;
    }
    return true;
}

bool property_open(const SchemaFrame& top, size_t i) { return i >= top.seen.size() || !top.seen[i]; }

// One byte of a property name; false rejects it.
bool schema_key_step(SchemaFrame& top, const SchemaStepInput& in, unsigned char ch) {
    const ArgumentSchema& p = *top.schema;
    const ArgumentValueText& value = *in.value;
    if (in.mode_before == LexerMode::string && ch == '"') {
        top.mode = SchemaCheckMode::none;
        for (size_t i = 0; i < p.properties.size(); ++i) {
            const ArgumentSchema& property = p.properties[i];
            if (!property_open(top, i) || property.name != value.text) continue;
            if (property.grounded && (property.kind == SchemaKind::number || property.kind == SchemaKind::integer) &&
                in.grounding_text != nullptr && !has_digit(*in.grounding_text)) {
                return false;
            }
            top.seen[i] = 1;
            top.value_schema = &property;
            return true;
        }
        return false;
    }
    for (size_t i = 0; i < p.properties.size(); ++i) {
        if (!property_open(top, i)) continue;
        const std::string& name = p.properties[i].name;
        if (value.changed ? name.starts_with(value.text) : escape_reaches(name, value)) return true;
    }
    return false;
}

bool opens_frame(const ArgumentSchema& v, unsigned char ch) {
    return (ch == '[' && schema_array_needs_frame(v)) || (ch == '{' && schema_is_keyed(v));
}

// The readings a step keeps, built in the step's working list: the first `kept` are kept, and the slots past
// them keep their storage, so a reading is copied into frames and flag lists made before instead of new ones.
class Readings {
public:
    explicit Readings(std::vector<SchemaAlternative>& out) : m_out(out) {}
    // The next slot, holding a copy of `from` (which must not be in the list).
    SchemaAlternative& next(const SchemaAlternative& from) {
        if (m_kept < m_out.size()) {
            m_out[m_kept] = from;
        } else {
            m_out.push_back(from);
        }
        return m_out[m_kept];
    }
    // Keeps the reading in the next slot.
    void keep() { ++m_kept; }
    [[nodiscard]] size_t kept() const { return m_kept; }

private:
    std::vector<SchemaAlternative>& m_out;
    size_t m_kept = 0;
};

// Steps the reading in `out`'s next slot by one byte, keeping it (or, at a value with variants, a copy for each
// variant that may begin with the byte) when it survives.
void schema_frame_step(SchemaAlternative& s, const SchemaStepInput& in, unsigned char ch, Readings& out) {
    const size_t c = in.depth_before;
    while (s.size() > 1 && s.back().depth > c) {
        s.pop_back();
    }
    if (s.empty() || s.back().depth != c) {
        out.keep();
        return;
    }
    SchemaFrame& top = s.back();
    const ArgumentSchema& p = *top.schema;
    const bool keyed = schema_is_keyed(p);
    const LexerMode a = in.mode_before;
    const LexerExpect b = in.expect_before;
    if ((b == LexerExpect::key_or_close || b == LexerExpect::object_next) && keyed) {
        top.value_schema = nullptr;
    } else if (b == LexerExpect::array_next && !keyed) {
        top.value_schema = p.items.empty() ? nullptr : &p.items[0];
    }
    if (top.mode == SchemaCheckMode::key) {
        if (schema_key_step(top, in, ch)) out.keep();
        return;
    }
    if (top.mode != SchemaCheckMode::none) {
        if (!schema_value_step(top, in, ch)) return;
        if (top.mode != SchemaCheckMode::none) {
            out.keep();
            return;
        }
    }
    if (b == LexerExpect::key_or_close && ch == '"' && a == LexerMode::structural && keyed) {
        if (!schema_object_has_unseen(top)) return;
        top.mode = SchemaCheckMode::key;
        out.keep();
        return;
    }
    if (keyed && ch == ',' && (a == LexerMode::structural || a == LexerMode::number) &&
        !schema_object_has_unseen(top)) {
        return;
    }
    const bool element_ended = b == LexerExpect::array_next || a == LexerMode::number;
    if (!keyed && p.unique_items && (ch == ']' || ch == ',') && element_ended && top.count > 0) {
        const std::string element(
            in.arguments_text.substr(std::min<size_t>(top.element_start, in.arguments_text.size())));
        if (any_equal(top.seen_elements, element)) return;
        top.seen_elements.push_back(element);
    }
    const bool value_begins = a == LexerMode::structural && b == LexerExpect::value && ch != ']';
    if (value_begins && !keyed) {
        ++top.count;
        top.element_start = in.arguments_text.size();
    }
    if (value_begins && top.value_schema != nullptr) {
        const ArgumentSchema& v = *top.value_schema;
        if (v.variants.empty()) {
            if (!schema_first_char_fits(v, ch) || !schema_value_start(top, v, in, ch)) return;
            if (opens_frame(v, ch)) schema_push_frame(s, c + 1, v);
            out.keep();
            return;
        }
        if (v.variants.size() + out.kept() < kMaxAlternatives) {
            const SchemaAlternative base = std::move(s);  // its slot takes the first variant's copy
            for (const ArgumentSchema& w : v.variants) {
                if (!schema_first_char_fits(w, ch)) continue;
                SchemaAlternative& copy = out.next(base);
                copy.back().value_schema = &w;
                if (!schema_value_start(copy.back(), w, in, ch)) continue;
                if (opens_frame(w, ch)) schema_push_frame(copy, c + 1, w);
                out.keep();
            }
            return;
        }
        top.value_schema = nullptr;
        out.keep();
        return;
    }
    if (ch == ']' && !keyed) {
        if ((p.min_items >= 0 && top.count < p.min_items) || (p.max_items >= 0 && top.count > p.max_items)) return;
    } else if (ch == '}' && keyed) {
        // Every property is tracked, so a required one beyond the first 256 can be written and the object close.
        for (size_t i = 0; i < p.properties.size(); ++i) {
            if (p.properties[i].required && !top.seen[i]) return;
        }
    }
    out.keep();
}

}  // namespace

bool schema_is_keyed(const ArgumentSchema& schema) { return !schema.properties.empty() || schema.declares_properties; }

void schema_push_frame(SchemaAlternative& alternative, uint64_t depth, const ArgumentSchema& schema) {
    SchemaFrame frame;
    frame.depth = depth;
    frame.schema = &schema;
    frame.seen.assign(schema.properties.size(), 0);
    if (!schema_is_keyed(schema) && !schema.items.empty()) frame.value_schema = &schema.items[0];
    alternative.push_back(std::move(frame));
}

bool schema_alternatives_step(SchemaAlternatives& alternatives, const SchemaStepInput& input, unsigned char byte) {
    std::vector<SchemaAlternative>& out = alternatives.scratch;
    Readings readings(out);
    for (const SchemaAlternative& alternative : alternatives.current) {
        schema_frame_step(readings.next(alternative), input, byte, readings);
    }
    out.resize(readings.kept());
    if (out.empty()) return false;
    for (size_t i = 1; i < out.size();) {
        bool duplicate = false;
        for (size_t j = 0; j < i && !duplicate; ++j) {
            duplicate = out[j] == out[i];
        }
        if (duplicate) {
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    std::swap(alternatives.current, out);
    return true;
}

bool schema_first_char_fits(const ArgumentSchema& v, unsigned char ch) {
    switch (v.kind) {
    case SchemaKind::any: return true;
    case SchemaKind::number:
    case SchemaKind::integer: return ch == '-' || is_check_digit(ch);
    case SchemaKind::boolean: return ch == 't' || ch == 'f';
    case SchemaKind::string: return ch == '"';
    case SchemaKind::array: return ch == '[';
    case SchemaKind::object: return ch == '{';
    case SchemaKind::null: return ch == 'n';
    case SchemaKind::enumeration:
        return (ch == '"' && !v.string_values.empty()) ||
               ((ch == '-' || is_check_digit(ch)) && !v.number_values.empty()) || (ch == 't' && v.allows_true) ||
               (ch == 'f' && v.allows_false) || (ch == 'n' && v.allows_null);
    }
    return false;
}

bool schema_array_needs_frame(const ArgumentSchema& v) {
    if (v.kind == SchemaKind::array) return true;
    if (v.items.empty() && v.min_items < 0 && v.max_items < 0) return v.unique_items;
    return true;
}

bool schema_object_has_unseen(const SchemaFrame& frame) {
    const size_t n = frame.schema->properties.size();
    for (size_t i = 0; i < n; ++i) {
        if (property_open(frame, i)) return true;
    }
    return false;
}

bool value_prefix_of_any(const std::vector<std::string>& values, std::string_view text) {
    for (const std::string& v : values) {
        if (v.size() >= text.size() && std::string_view(v).starts_with(text)) return true;
    }
    return false;
}

bool pattern_search(const CompiledPattern& pattern, std::string_view text) {
    SchemaFrame frame;
    const std::span<const CompiledPattern> one(&pattern, 1);
    return pattern_runs_finish(frame, one, text);
}

}  // namespace tessary::engine
