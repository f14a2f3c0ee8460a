#pragma once

#include <string>
#include <string_view>

// The editor's shared texts: playhead clocks and the tidying of status sentences. Shortcut labels and tool-tip
// texts are the UI kit's (QuorvelUI/core/shortcut_text.hpp), so tips, menus and key caps agree.
namespace tessary::app {

namespace EditorStyle {

// Whole seconds as "m:ss", halves rounded away from zero; negative or non-finite values count as 0.
[[nodiscard]] std::string clock(double seconds);

// Seconds as "m:ss.t" (tenths rounded down, with a hair of slack for sums like ten times 0.1).
[[nodiscard]] std::string preciseClock(double seconds);

// The clock label's text of a time within a project `duration` seconds long: preciseClock, but "h:mm:ss.t"
// for both once the project lasts an hour or more (a long project never shows "262:00.4").
[[nodiscard]] std::string playheadClock(double seconds, double duration);

// A status message as shown: trimmed, and without the final full stop when it is a single sentence.
[[nodiscard]] std::string statusSentence(std::string_view message);

}  // namespace EditorStyle

}  // namespace tessary::app
