// Feeds arbitrary text to the capture-date and ISO 6709 location parsers. A date that reads gives an instant
// whose own UTC text reads back to the same instant; a location that reads lies on the globe.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TessaryMedia/capture_date_location.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The fixed part covers the text rules' tables, which the first call builds once.
    const tessary::fuzz::AllocationBudget budget(size, 8, 1 << 20);
    const auto date = tessary::media::SourceCaptureDate::parse(text);
    const auto location = tessary::media::SourceLocation::parseISO6709(text);
    budget.check();

    if (date) {
        // The raw text is the text as cleaned for keeping (trimmed, controls gone), never more than was read.
        require(!date->rawValue.empty() && date->rawValue.size() <= text.size(), "the raw date text is off");
        if (date->timeZoneOffsetMinutes)
            require(std::abs(*date->timeZoneOffsetMinutes) <= 14 * 60, "an offset beyond 14 hours");
        if (date->iso8601UTC) {
            const auto again = tessary::media::SourceCaptureDate::parse(*date->iso8601UTC);
            require(again && again->iso8601UTC == date->iso8601UTC, "the UTC text does not read back");
        }
    }
    if (location) {
        require(std::isfinite(location->latitude) && std::abs(location->latitude) <= 90, "a latitude off the globe");
        require(std::isfinite(location->longitude) && std::abs(location->longitude) <= 180,
                "a longitude off the globe");
        if (location->altitudeMeters) require(std::isfinite(*location->altitudeMeters), "an altitude not finite");
    }
    return 0;
}
