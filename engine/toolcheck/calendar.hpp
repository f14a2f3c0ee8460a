#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// A date of the proleptic Gregorian calendar.
struct CivilDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A YYYY-MM-DD run found in a text, not checked against the calendar.
struct FoundIsoDate {
    size_t position = 0;
    CivilDate date;
};

// Days since 1970-01-01 (day 0, a Thursday); a day past the month's end runs into the next month.
[[nodiscard]] int64_t days_from_civil(int32_t year, int32_t month, int32_t day);
[[nodiscard]] CivilDate civil_from_days(int64_t day_number);
// Month 1..12, day 1..31, and a real day of that month.
[[nodiscard]] bool is_valid_date(int32_t year, int32_t month, int32_t day);
// 0 = Monday .. 6 = Sunday.
[[nodiscard]] int32_t weekday_of(int64_t day_number);
// The first YYYY-MM-DD at or after `start` that no digit touches.
[[nodiscard]] std::optional<FoundIsoDate> find_iso_date(std::string_view text, size_t start);
[[nodiscard]] std::string format_iso_date(int64_t day_number);
// The first YYYY-MM-DD of the system text when it is a real date: the day relative dates count from. No clock.
[[nodiscard]] std::optional<int64_t> reference_date(const ValidationRequest& request);

}  // namespace tessary::engine
