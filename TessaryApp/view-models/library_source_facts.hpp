#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/library/library_item.hpp"

// What the library pane's footer says of the selected source: its facts line, its notice and the name of the
// prepared video linked to a camera original.
namespace tessary::app {

// "29.97 fps", "25 fps", "23.98 fps", "59.5 fps": two decimals in the C locale, trailing zeros and point cut.
[[nodiscard]] std::string frame_rate_text(double framesPerSecond);

// The facts joined by " · ": "Still image" or the duration, the picture size, the video track's frame rate,
// the shot count and the camera's name, each left out when unknown.
[[nodiscard]] std::string source_facts(const project::LibraryItem& item);

// The red notice of a source whose file is missing or changed, naming the remedy; none for every other source.
[[nodiscard]] std::optional<std::string> source_notice(const project::LibraryItem& item);

// The name of the prepared video linked to a camera original, when that video is among `items`: its custom
// title, else its file's name.
[[nodiscard]] std::optional<std::string> prepared_name(const project::LibraryItem& item,
                                                       const std::vector<project::LibraryItem>& items);

}  // namespace tessary::app
