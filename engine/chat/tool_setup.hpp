#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/chat/tool_triggers.hpp"
#include "engine/json/json_value.hpp"
#include "engine/schema/schema_normalize.hpp"

namespace tessary::engine {

// Retrieval of the turn's tools starts at this many declared tools; with fewer, all of them are in the prefix.
inline constexpr size_t kToolRetrievalThreshold = 6;
inline constexpr int kToolsInPrompt = 5;

// The text without space, tab, line feed and carriage return outside string literals (a backslash inside a
// literal keeps the next byte, so an escaped quote does not end it).
[[nodiscard]] std::string minify_json_text(std::string_view text);

// The tools list with unique snake_case prompt names, normalised parameter schemas and no "triggers", written
// compactly, and each tool's names; the text unchanged and no names when it is not an array of named tools.
struct RewrittenTools {
    std::string text;
    std::vector<ToolNameMap> names;
};
[[nodiscard]] RewrittenTools rewrite_tool_list(std::string_view minified);

// The "triggers" of each tool of the parsed list, under its prompt name; patterns that do not compile are skipped
// with a line on standard error.
[[nodiscard]] std::vector<ToolTrigger> load_tool_triggers(const JsonValue& tools,
                                                          const std::vector<ToolNameMap>& names);

// The caller's context as one line: the known keys of a JSON object as "key: value" joined by "; " with the date
// written out with its weekday, or free text (a text holding a date-time but no "date: " becomes the date line).
[[nodiscard]] std::string render_context(std::string_view context);

// The context line with every date-time blanked and the first "date: " clause replaced by one space: what the
// grounding checks compare, so a date in the context does not ground a number the user never said.
[[nodiscard]] std::string blank_dates(std::string_view line);

// Each element of a tools array in canonical form; empty when any element cannot be read.
[[nodiscard]] std::vector<std::string> canonical_tool_texts(std::string_view tools);

}  // namespace tessary::engine
