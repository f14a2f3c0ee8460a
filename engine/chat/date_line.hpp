#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::engine {

// The first date-time of the form YYYY-MM-DD, "T" or a space, HH:MM in a text; values are not range-checked.
struct IsoDateTime {
    bool found = false;
    size_t position = 0;
    std::string_view date;  // the 10 bytes of the date, inside the searched text
    std::string_view time;  // the 5 bytes of the time
};

[[nodiscard]] IsoDateTime find_iso_datetime(std::string_view text);

// "date: " + date + " " + weekday + " " + time, the weekday by the proleptic Gregorian calendar (the model has no
// clock, so it gets the weekday spelled out to resolve relative dates and weekday names).
[[nodiscard]] std::string format_date_line(std::string_view date, std::string_view time);

}  // namespace tessary::engine
