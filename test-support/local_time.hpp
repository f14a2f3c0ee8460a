#pragma once

#include <chrono>
#include <ctime>

namespace tessary::test_support {

// The start of a second of the local clock, as a user's machine would stamp it (the time zone's rules apply,
// summer time included).
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                        int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace tessary::test_support
