/*
 * Compiles a small regular-expression dialect into a flat list of states for a nondeterministic
 * matcher. The pattern's bytes become code points, a recursive-descent parser turns these into a
 * tree of nodes kept in one vector, and a second walk lays the tree out as states with a match
 * state at the end. Parsing must be finished before emission starts. Both phases share one failure
 * flag, and a pattern that sets it yields no states. The UTF-8 decoding used for the pattern is
 * also offered to callers.
 */
#include "engine/schema/pattern.hpp"

namespace tessary::engine {
namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// A tree node. Children are indices into the parser's node vector, not pointers, so they stay
// valid when the vector grows. The kind decides which of the other fields mean anything.
struct PatternNode {
    enum Kind : uint32_t {
        literal = 0,
        klass = 1,
        any = 2,
        sequence = 3,
        alternation = 4,
        repeat = 5,
        begin = 6,
        end = 7,
        empty = 8
    };
    uint32_t kind = empty;
    uint32_t code_point = 0;
    Ranges ranges;
    bool negated = false;
    std::vector<uint32_t> children;
    int32_t min = 0;
    // For a repeat, -1 stands for no upper bound.
    int32_t max = 0;
};

// Emission recurses once per tree level; quantifier chains ("a+++…") and nested counts of one ("a{1}{1}…") deepen
// the tree without adding states, so the walk has a bound of its own, far above what a 512-state program needs.
constexpr int32_t kMaxEmitDepth = 4096;
// Bounds a single count. Nested counts multiply, as in (a{64}){8}, and it is the state limit that
// stops those.
constexpr int32_t kMaxCount = 64;

// Good for one compile() call: the read index is not rewound and the finished states are moved
// out.
class PatternParser {
public:
    // Working on code points makes a quantifier or a class member apply to a whole character
    // rather than to the last byte of its UTF-8 form.
    explicit PatternParser(std::string_view pattern) : m_cps(utf8_to_codepoints(pattern)) {}

    CompiledPattern compile() {
        const uint32_t root = parse_alternation();
        // Parsing stops without an error at a ")" that no group opened, so leftover input is what
        // reveals it: "a)" stops at index 1 of 2.
        if (!m_failed && m_index != m_cps.size()) {
            m_failed = true;
        }
        if (!m_failed) {
            emit(root, 0);
            // A default state is the match state. It counts towards the limit, so 511 literals fit
            // and 512 do not.
            push(PatternState{});
        }
        CompiledPattern result;
        // Tested again because emission, including the push of the match state, can fail after a
        // successful parse.
        if (!m_failed) {
            result.states = std::move(m_states);
            result.valid = true;
        }
        return result;
    }

private:
    bool at_end() const { return m_index >= m_cps.size(); }
    uint32_t peek() const { return m_cps[m_index]; }

    // The returned index is how other nodes refer to this one. Adding may reallocate the vector,
    // so a reference to a node must not be held across a call.
    uint32_t add(PatternNode node) {
        m_nodes.push_back(std::move(node));
        return uint32_t(m_nodes.size() - 1);
    }
    uint32_t add_kind(uint32_t kind) {
        PatternNode node;
        node.kind = kind;
        return add(std::move(node));
    }
    uint32_t fail() {
        m_failed = true;
        // Returns the index of a real node, so callers can finish the step they are in without a
        // special case before they notice the flag.
        return add_kind(PatternNode::empty);
    }

    uint32_t parse_alternation() {
        uint32_t left = parse_sequence();
        while (!m_failed && !at_end() && peek() == '|') {
            ++m_index;
            const uint32_t right = parse_sequence();
            PatternNode node;
            node.kind = PatternNode::alternation;
            node.children = {left, right};
            // Chains group to the left: a|b|c becomes (a|b)|c. The loop keeps a long chain from
            // recursing here, though the tree still gets one level deeper per bar.
            left = add(std::move(node));
        }
        return left;
    }

    uint32_t parse_sequence() {
        std::vector<uint32_t> items;
        // Leaves ")" and "|" unread for the caller to judge. An empty sequence is legal, which is
        // why "a|" also matches the empty text.
        while (!m_failed && !at_end() && peek() != ')' && peek() != '|') {
            items.push_back(parse_quantified());
        }
        if (items.empty()) {
            return add_kind(PatternNode::empty);
        }
        if (items.size() == 1) {
            return items[0];
        }
        PatternNode node;
        node.kind = PatternNode::sequence;
        node.children = std::move(items);
        return add(std::move(node));
    }

    bool read_number(int32_t& value) {
        if (at_end() || peek() < '0' || peek() > '9') {
            return false;
        }
        value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // The cap keeps a long run of digits from overflowing, while the digits are still
            // consumed; 100000 stays far above the permitted count, so the number is refused
            // anyway.
            value = std::min(value * 10 + int32_t(peek() - '0'), 100000);
            ++m_index;
        }
        return true;
    }

    // A counted quantifier at "{": true with the bounds when it is one; false with the index back at "{" when it
    // is a literal; failed when its numbers are out of bounds.
    bool parse_count(int32_t& min, int32_t& max) {
        const size_t start = m_index;
        ++m_index;
        // No digit after the brace makes it literal text: a{,3} matches exactly those five
        // characters.
        if (!read_number(min)) {
            m_index = start;
            return false;
        }
        if (min > kMaxCount) {
            m_failed = true;
            return false;
        }
        max = min;
        if (!at_end() && peek() == ',') {
            ++m_index;
            if (at_end()) {
                // Once a number and a comma have been read, a missing or bad upper bound is an
                // error and no longer a literal: "a{2," and a{1,x} are refused, while "x{2" is
                // literal.
                m_failed = true;
                return false;
            }
            if (peek() == '}') {
                max = -1;
            } else if (!read_number(max) || max < min || max > kMaxCount) {
                m_failed = true;
                return false;
            }
        }
        if (at_end() || peek() != '}') {
            // Rewinds so that the brace is read again as an ordinary atom.
            m_index = start;
            return false;
        }
        ++m_index;
        return true;
    }

    uint32_t parse_quantified() {
        uint32_t node = parse_atom();
        // Quantifiers stack, each wrapping the node built so far, so a+* is a repeat of a repeat.
        while (!m_failed && !at_end()) {
            int32_t min = 0;
            int32_t max = 0;
            const uint32_t c = peek();
            if (c == '*') {
                min = 0, max = -1;
                ++m_index;
            } else if (c == '+') {
                min = 1, max = -1;
                ++m_index;
            } else if (c == '?') {
                min = 0, max = 1;
                ++m_index;
            } else if (c != '{' || !parse_count(min, max)) {
                // Either no quantifier follows, or the brace was literal and the next atom will
                // take it, or the count was bad and the flag is already set.
                break;
            }
            PatternNode repeat;
            repeat.kind = PatternNode::repeat;
            repeat.children = {node};
            repeat.min = min;
            repeat.max = max;
            node = add(std::move(repeat));
            if (!at_end() && peek() == '?') {
                ++m_index;  // a non-greedy marker, accepted and ignored
            }
        }
        return node;
    }

    // The ranges of a class escape letter; false when the letter is no class escape.
    static bool class_escape(uint32_t letter, Ranges& ranges, bool& negated) {
        // Written for any letter, but true just for the three capitals, so a node that turns out
        // to be a literal is left not negated.
        negated = letter == 'D' || letter == 'S' || letter == 'W';
        switch (letter) {
        case 'd':
        case 'D': ranges = {{'0', '9'}}; return true;
        case 's':
        // The second range runs from 9 to 13 and so takes in tab, newline, vertical tab, form feed
        // and carriage return. Spaces outside ASCII are not members.
        case 'S': ranges = {{' ', ' '}, {'\t', '\r'}}; return true;
        case 'w':
        case 'W': ranges = {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}}; return true;
        default: return false;
        }
    }

    // The code point of a literal escape letter; false (and failed) for letters and digits that are no escape.
    bool literal_escape(uint32_t letter, uint32_t& code_point) {
        switch (letter) {
        case 'f': code_point = 12; return true;
        case 'n': code_point = 10; return true;
        case 'r': code_point = 13; return true;
        case 't': code_point = 9; return true;
        case 'v': code_point = 11; return true;
        default: break;
        }
        // Refusing unknown letters and digits keeps \b or \1 from quietly matching a plain b or 1.
        // Anything else that is escaped stands for itself.
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9')) {
            m_failed = true;
            return false;
        }
        code_point = letter;
        return true;
    }

    uint32_t parse_atom() {
        if (at_end()) {
            return fail();
        }
        const uint32_t c = m_cps[m_index++];
        switch (c) {
        case '^': return add_kind(PatternNode::begin);
        case '$': return add_kind(PatternNode::end);
        case '.': return add_kind(PatternNode::any);
        case ')':
        case '*':
        case '+':
        case '?': return fail();
        case '(': return parse_group();
        case '[': return parse_class();
        case '\\': {
            if (at_end()) {
                return fail();
            }
            const uint32_t letter = m_cps[m_index++];
            PatternNode node;
            if (class_escape(letter, node.ranges, node.negated)) {
                node.kind = PatternNode::klass;
                return add(std::move(node));
            }
            if (!literal_escape(letter, node.code_point)) {
                return fail();
            }
            node.kind = PatternNode::literal;
            return add(std::move(node));
        }
        // "]", "{" and "}" also land here, so outside a class they are ordinary characters.
        default: {
            PatternNode node;
            node.kind = PatternNode::literal;
            node.code_point = c;
            return add(std::move(node));
        }
        }
    }

    uint32_t parse_group() {
        if (!at_end() && peek() == '?') {
            if (m_index + 1 < m_cps.size() && m_cps[m_index + 1] == ':') {
                m_index += 2;
            } else {
                return fail();
            }
        }
        // Counted before the recursion, so the 513th open group fails without going deeper. The
        // failure paths need not restore the count, since the flag ends the parse.
        if (++m_group_depth > kPatternMaxGroupDepth) {
            return fail();
        }
        const uint32_t inner = parse_alternation();
        --m_group_depth;
        if (m_failed || at_end() || peek() != ')') {
            return fail();
        }
        ++m_index;
        // The inner node is returned as it is: a group leaves no trace in the tree, and plain and
        // "(?:" groups come out alike.
        return inner;
    }

    // One class member: an escape or a plain code point. Returns false when a class escape was added instead of a
    // single code point (it cannot start a range).
    bool class_item(PatternNode& node, uint32_t& code_point, bool range_end) {
        const uint32_t c = m_cps[m_index++];
        if (c != '\\') {
            code_point = c;
            return true;
        }
        if (at_end()) {
            m_failed = true;
            return false;
        }
        const uint32_t letter = m_cps[m_index++];
        Ranges ranges;
        bool negated = false;
        if (class_escape(letter, ranges, negated)) {
            // A node has one negated flag for all its ranges, so \D cannot be merged into a list
            // of members. [^\d] works because there the negation belongs to the whole class.
            if (negated || range_end) {
                m_failed = true;
                return false;
            }
            node.ranges.insert(node.ranges.end(), ranges.begin(), ranges.end());
            return false;
        }
        return literal_escape(letter, code_point);
    }

    uint32_t parse_class() {
        PatternNode node;
        node.kind = PatternNode::klass;
        if (!at_end() && peek() == '^') {
            node.negated = true;
            ++m_index;
        }
        bool first = true;
        // A "]" in first place is a member, so []a] holds "]" and "a", while [] runs to the end of
        // the pattern and fails.
        while (!m_failed && !at_end() && (peek() != ']' || first)) {
            first = false;
            uint32_t low = 0;
            if (!class_item(node, low, false)) {
                // Reached after a class escape and after a failure; the loop condition tells them
                // apart. In [\d-z] the hyphen is then read as a member of its own.
                continue;
            }
            // A hyphen right before the closing bracket is a plain member, as in [a-].
            if (m_index + 1 < m_cps.size() && peek() == '-' && m_cps[m_index + 1] != ']') {
                ++m_index;
                uint32_t high = 0;
                if (!class_item(node, high, true)) {
                    break;
                }
                if (high < low) {
                    m_failed = true;
                    break;
                }
                node.ranges.emplace_back(low, high);
            } else {
                node.ranges.emplace_back(low, low);
            }
        }
        if (m_failed || at_end() || node.ranges.empty()) {
            return fail();
        }
        ++m_index;  // the closing "]"
        return add(std::move(node));
    }

    uint32_t push(PatternState state) {
        if (m_states.size() >= kPatternMaxStates) {
            m_failed = true;
            // The 0 is a placeholder, not the index of a new state, so callers must check the flag
            // before they patch a state through it.
            return 0;
        }
        m_states.push_back(std::move(state));
        return uint32_t(m_states.size() - 1);
    }
    uint32_t push_op(uint32_t op) {
        PatternState state;
        state.op = op;
        return push(std::move(state));
    }

    // Every node keeps one layout rule: it is entered at its first state and left by running on to
    // the index just past its last. That lets sequences be simple concatenation and lets a node be
    // emitted several times.
    void emit(uint32_t index, int32_t depth) {
        if (m_failed) {
            return;
        }
        if (depth > kMaxEmitDepth) {
            m_failed = true;
            return;
        }
        // The reference holds during the recursion because emission adds no nodes. States do grow,
        // so they are addressed by index.
        const PatternNode& node = m_nodes[index];
        switch (node.kind) {
        case PatternNode::literal: {
            PatternState state;
            state.op = PatternState::character;
            state.code_point = node.code_point;
            push(std::move(state));
            return;
        }
        case PatternNode::klass:
        case PatternNode::any: {
            PatternState state;
            state.op = PatternState::klass;
            // The dot becomes a negated class of line breaks, so the matcher needs no separate
            // operation for it.
            state.ranges = node.kind == PatternNode::any ? Ranges{{10, 10}, {13, 13}, {0x2028, 0x2029}} : node.ranges;
            state.negated = node.kind == PatternNode::any || node.negated;
            push(std::move(state));
            return;
        }
        case PatternNode::begin: push_op(PatternState::begin); return;
        case PatternNode::end: push_op(PatternState::end); return;
        case PatternNode::empty: return;
        case PatternNode::sequence:
            for (const uint32_t child : node.children) {
                emit(child, depth + 1);
            }
            return;
        case PatternNode::alternation: {
            // a|b gives 0 split to 1 or 3, 1 a, 2 jump to 4, 3 b, 4 whatever follows. The targets
            // are patched in once the branch sizes are known.
            const uint32_t split = push_op(PatternState::split);
            emit(node.children[0], depth + 1);
            const uint32_t jump = push_op(PatternState::jump);
            if (m_failed) {
                return;
            }
            m_states[split].next = split + 1;
            m_states[split].alternative = uint32_t(m_states.size());
            emit(node.children[1], depth + 1);
            if (!m_failed) {
                // May point one past the current end; a state will be there, because the match
                // state is pushed last.
                m_states[jump].next = uint32_t(m_states.size());
            }
            return;
        }
        case PatternNode::repeat: emit_repeat(node, depth); return;
        default: return;
        }
    }

    void emit_repeat(const PatternNode& node, int32_t depth) {
        const uint32_t child = node.children[0];
        for (int32_t i = 0; i < node.min && !m_failed; ++i) {
            const size_t before = m_states.size();
            emit(child, depth + 1);
            // A child that emits nothing emits nothing on every copy; skipping the copies keeps nested counts of
            // empty groups from taking 64^n steps.
            if (m_states.size() == before) {
                break;
            }
        }
        if (node.max < 0) {
            // a{2,} gives 0 a, 1 a, 2 split to 3 or 5, 3 a, 4 jump to 2. If the child can match
            // nothing, the loop can return to its split without consuming input, so a matcher must
            // not revisit a state at the same position.
            const uint32_t loop = push_op(PatternState::split);
            emit(child, depth + 1);
            const uint32_t jump = push_op(PatternState::jump);
            if (m_failed) {
                return;
            }
            m_states[jump].next = loop;
            m_states[loop].next = loop + 1;
            m_states[loop].alternative = uint32_t(m_states.size());
            return;
        }
        std::vector<uint32_t> splits;
        for (int32_t i = node.min; i < node.max && !m_failed; ++i) {
            const uint32_t split = push_op(PatternState::split);
            splits.push_back(split);
            if (!m_failed) {
                m_states[split].next = split + 1;
            }
            emit(child, depth + 1);
        }
        if (m_failed) {
            return;
        }
        // Leaving one optional copy skips the rest too, so the splits share one exit: in a{1,3}
        // the splits at 1 and 3 both lead to 5.
        for (const uint32_t split : splits) {
            m_states[split].alternative = uint32_t(m_states.size());
        }
    }

    std::vector<uint32_t> m_cps;
    size_t m_index = 0;
    // Sticky: once set it is not cleared, and the parse loops and emission stop on it.
    bool m_failed = false;
    int32_t m_group_depth = 0;
    std::vector<PatternNode> m_nodes;
    std::vector<PatternState> m_states;
};

}  // namespace

uint32_t utf8_next_codepoint(std::string_view bytes, size_t& i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    // Stays 0 for a stray continuation byte or a lead of 0xF8 and above, which sends both down the
    // malformed path.
    size_t length = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    }
    bool whole = length > 0 && bytes.size() - i >= length;
    for (size_t k = 1; whole && k < length; ++k) {
        const auto next = static_cast<uint8_t>(bytes[i + k]);
        whole = (next & 0xC0) == 0x80;
        // For C3 A9 this joins 3 and 0x29 into 0xE9. A value built from a bad byte is dropped
        // below.
        cp = (cp << 6) | (next & 0x3F);
    }
    if (!whole) {
        // Moves a single byte, so the bytes after a broken lead are decoded afresh: C3 followed by
        // z gives 0xC3 and then z.
        ++i;
        return lead;
    }
    i += length;
    return cp;
}

std::vector<uint32_t> utf8_to_codepoints(std::string_view bytes) {
    std::vector<uint32_t> out;
    // A code point takes at least one byte, so this is enough for any input.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        out.push_back(utf8_next_codepoint(bytes, i));
    }
    return out;
}

CompiledPattern pattern_compile(std::string_view pattern) { return PatternParser(pattern).compile(); }

}  // namespace tessary::engine
