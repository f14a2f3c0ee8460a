#pragma once

#include <string>
#include <string_view>

#include "editcore/agent/view/project_view.hpp"

// The project-view text: the script-like data file that agents read and edit. It is data, never run: an
// import line, then `export default project({...})` with `clip(...)`, `say(...)`, `text(...)` and
// `overlay(...)` calls. Inside a say() string, ~~cut words~~, {hidden words}, (0.8s) pauses and | caption
// breaks carry the transcript edits. UTF-8, line feeds only, every line ending with one.
namespace tessary::agent::view {

// The whole text of a view. The same view always gives the same bytes. Never fails.
[[nodiscard]] std::string render(const ProjectView& view);

// A sentence's words in the say() notation, each word's own notation characters escaped.
[[nodiscard]] std::string sentence_text(const ViewSentence& sentence);

// A word's text as the say() notation writes it: a backslash before every character that would otherwise
// read as notation (\\ \{ \} \~ \| \(), so that the words read back as written.
[[nodiscard]] std::string escape_notation(std::string_view text);
// The text a piece of say() notation stands for: each backslash dropped and the character after it taken as
// it is (a backslash that ends the text is kept).
[[nodiscard]] std::string unescape_notation(std::string_view text);
// Whether the character at `position` is escaped: an odd number of backslashes stands right before it.
[[nodiscard]] bool is_escaped(std::string_view text, std::size_t position);

// A JSON string literal: quote, backslash and the controls escaped (\b \t \n \f \r, others \u00XX); the
// slash, U+007F and all non-ASCII characters are written as they are.
[[nodiscard]] std::string quote(std::string_view text);

// Seconds rounded half away from zero to tenths: "12", "12.5", "-3", "0" (never "-0").
[[nodiscard]] std::string seconds_text(double seconds);
// A pause's length between "(" and "s)" with one decimal, an exact half going to the even digit: "(0.8s)".
[[nodiscard]] std::string pause_text(const time::TimeRange& source);
// The number inside pause_text for a length in seconds: "0.8".
[[nodiscard]] std::string pause_length_text(double seconds);
// A volume rounded half away from zero to hundredths, then the shortest decimal that reads back: "1", "0.25".
[[nodiscard]] std::string volume_text(double volume);
// A style value rounded half away from zero to thousandths, trailing zeros and point removed: "96", "0.125".
[[nodiscard]] std::string style_text(double value);

// The position word of a text's vertical position: "top" below 0.35, "bottom" above 0.6, else "center".
[[nodiscard]] std::string_view position_word(double y);
// The vertical position a position word stands for: top 0.2, center 0.5, bottom 0.7.
[[nodiscard]] double position_y(std::string_view word);

}  // namespace tessary::agent::view
