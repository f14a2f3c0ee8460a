#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/library/library_item.hpp"

// What the library pane's footer says of the selected source: its facts line, its file details, its notice and the
// name of the prepared video linked to a camera original.
namespace tessary::app {

// "29.97 fps", "25 fps", "23.98 fps", "59.5 fps": two decimals in the C locale, trailing zeros and point cut.
[[nodiscard]] std::string frame_rate_text(double framesPerSecond);

// The facts joined by " · ": "Still image" or the duration, the picture size, the video track's frame rate,
// the shot count, the file's size once it is known (decimal units) and the camera's name, each left out when unknown.
[[nodiscard]] std::string source_facts(const project::LibraryItem& item,
                                       std::optional<std::int64_t> fileSize = std::nullopt);

// The key a source's file size is kept under: its poster key (asset id, "#", content hash, "#", projection or
// "flat") when it has one, else the asset id, "#" and the content hash; none without a content hash.
[[nodiscard]] std::optional<std::string> poster_key(const project::LibraryItem& item);
[[nodiscard]] std::optional<std::string> size_key(const project::LibraryItem& item);

// A capture date in the locale's medium date and short time. A date with its UTC instant shows in `timeZone`; a
// date without one shows the recorded wall-clock time unchanged (read as UTC, shown in UTC); a text that reads
// as no date is shown as recorded. An empty locale or time zone stands for the user's own.
[[nodiscard]] std::string capture_date_text(const media::SourceCaptureDate& date, const std::string& locale = {},
                                            const std::string& timeZone = {});

// The lines of the "File details" tip: camera, capture date, software, location, the video tracks' formats
// grouped by equal lines, the companion file and the reader's warnings; "File details aren’t ready yet." before
// the analysis read the file's metadata, "No additional file details." when there is nothing to say.
[[nodiscard]] std::string file_details(const project::LibraryItem& item, const std::string& locale = {},
                                       const std::string& timeZone = {});

// The red notice of a source whose file is missing or changed, naming the remedy; none for every other source.
[[nodiscard]] std::optional<std::string> source_notice(const project::LibraryItem& item);

// The name of the prepared video linked to a camera original, when that video is among `items`: its custom
// title, else its file's name.
[[nodiscard]] std::optional<std::string> prepared_name(const project::LibraryItem& item,
                                                       const std::vector<project::LibraryItem>& items);

}  // namespace tessary::app
