#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/argument_lexer.hpp"
#include "engine/schema/schema_compile.hpp"

namespace tessary::engine {

// What a frame is checking at the moment.
enum class SchemaCheckMode : int32_t {
    none = 0,
    key = 1,
    string = 2,
    number = 3,
    grounded_string = 4,
    grounded_number = 5,
};

// One open object or array of the arguments as one reading of the schema sees it. Schemas are pointers into the
// turn's tool declarations, which outlive every grammar of the turn.
struct SchemaFrame {
    uint64_t depth = 0;  // lexer depth of this container (1 for the arguments object)
    const ArgumentSchema* schema = nullptr;
    // One flag per property, however many there are; bytes, not bits, because grammars are copied per examined
    // token and a bit vector copies its last word bit by bit.
    std::vector<uint8_t> seen;
    const ArgumentSchema* value_schema = nullptr;  // of the value being written here; null = unchecked
    int32_t count = 0;                             // elements started, for a container without keys
    SchemaCheckMode mode = SchemaCheckMode::none;
    uint64_t element_start = 0;  // length of the arguments text when the current element began
    std::vector<std::string> seen_elements;
    // For a string value with patterns: each pattern's live program states after the code points read so far, then
    // its matched flag, pattern after pattern; and how many bytes of the value they have read. Kept as the value
    // grows, so a closing quote (tried at nearly every byte) does not search the whole value again.
    std::vector<uint8_t> pattern_runs;
    size_t pattern_read = 0;

    friend bool operator==(const SchemaFrame&, const SchemaFrame&) = default;
};

// One reading of the arguments: its open frames, outermost first.
using SchemaAlternative = std::vector<SchemaFrame>;

// The readings still possible; a byte is admissible while one survives.
struct SchemaAlternatives {
    std::vector<SchemaAlternative> current;
    std::vector<SchemaAlternative> scratch;  // the step's working space only: a copy leaves it out

    SchemaAlternatives() = default;
    SchemaAlternatives(const SchemaAlternatives& other) : current(other.current) {}
    SchemaAlternatives(SchemaAlternatives&&) noexcept = default;
    SchemaAlternatives& operator=(const SchemaAlternatives& other) {
        current = other.current;
        return *this;
    }
    SchemaAlternatives& operator=(SchemaAlternatives&&) noexcept = default;
    ~SchemaAlternatives() = default;
};

// What a schema step reads besides the byte: the lexer before the byte, the value text after it, the arguments text
// before it (with strings in one escaping, so equal elements have equal texts) and the user's text that grounded values
// must come from (null = no grounding).
struct SchemaStepInput {
    LexerMode mode_before = LexerMode::structural;
    LexerExpect expect_before = LexerExpect::value;
    size_t depth_before = 0;
    const ArgumentValueText* value = nullptr;
    std::string_view arguments_text;
    const std::string* grounding_text = nullptr;
};

// Advances every reading by one byte; false (readings unchanged) when none survives. Duplicate readings are merged
// so the set stays small.
[[nodiscard]] bool schema_alternatives_step(SchemaAlternatives& alternatives, const SchemaStepInput& input,
                                            unsigned char byte);
// Opens a frame for a container at `depth` read with `schema`.
void schema_push_frame(SchemaAlternative& alternative, uint64_t depth, const ArgumentSchema& schema);

// A container is keyed when its schema has or declares properties.
[[nodiscard]] bool schema_is_keyed(const ArgumentSchema& schema);
// Whether `byte` may begin a value of the schema.
[[nodiscard]] bool schema_first_char_fits(const ArgumentSchema& schema, unsigned char byte);
// Whether an array value of the schema needs a frame of its own (kind, items, counts or unique items to check).
[[nodiscard]] bool schema_array_needs_frame(const ArgumentSchema& schema);
// Whether some property of the frame's schema is not written yet.
[[nodiscard]] bool schema_object_has_unseen(const SchemaFrame& frame);
// True when some member is at least as long as `text` and begins with it; false for an empty list.
[[nodiscard]] bool value_prefix_of_any(const std::vector<std::string>& values, std::string_view text);
// Whether the pattern matches somewhere in the text; an invalid pattern accepts every text.
[[nodiscard]] bool pattern_search(const CompiledPattern& pattern, std::string_view text);

}  // namespace tessary::engine
