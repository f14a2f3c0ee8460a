#pragma once

// Capture dates and locations as cameras write them; `SourceCaptureDate::parse` and
// `SourceLocation::parseISO6709` (declared with the record) are defined beside these helpers.

#include "TessaryMedia/source_metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tessary::media {

// An instant in milliseconds since 1970-01-01 UTC as ISO 8601 internet date-time in UTC:
// "2024-05-01T12:34:56Z", or with `fractional` "2024-05-01T12:34:56.789Z".
[[nodiscard]] std::string iso8601_utc_text(std::int64_t unixMilliseconds, bool fractional);

}  // namespace tessary::media
