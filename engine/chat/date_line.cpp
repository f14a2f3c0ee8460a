/*
 * Finds the first ISO-shaped date-time in a text and builds a date line whose weekday comes from
 * integer arithmetic alone. Search and formatting share one fixed layout: the year at offset 0,
 * the month at 5, the day at 8 and the time at 11.
 */
#include "engine/chat/date_line.hpp"

#include <cstdint>

namespace tessary::engine {
namespace {

bool is_date_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the leading digits of a piece, 0 when it has none.
int64_t leading_number(std::string_view piece) {
    int64_t value = 0;
    for (const char c : piece) {
        if (!is_date_digit(c)) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The caller must guarantee 16 bytes from i on, as the loop bound in find_iso_datetime does.
bool date_time_at(std::string_view text, size_t i) {
    static constexpr std::string_view kShape = "dddd-dd-dd?dd:dd";
    for (size_t k = 0; k < kShape.size(); ++k) {
        const char c = text[i + k];
        const char want = kShape[k];
        const bool ok = want == 'd' ? is_date_digit(c) : want == '?' ? (c == 'T' || c == ' ') : c == want;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

IsoDateTime find_iso_datetime(std::string_view text) {
    constexpr size_t kLength = 16;
    for (size_t i = 0; i + kLength <= text.size(); ++i) {
        if (date_time_at(text, i)) return {true, i, text.substr(i, 10), text.substr(i + 11, 5)};
    }
    return {};
}

std::string format_date_line(std::string_view date, std::string_view time) {
    const auto piece = [&](size_t at, size_t length) {
        return at < date.size() ? leading_number(date.substr(at, length)) : 0;
    };
    const int64_t year = piece(0, 4);
    const int64_t month = piece(5, 2);
    const int64_t day = piece(8, 2);
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 1970-01-01, a is 1, y is 1969 and days comes to 0, the "Thu" entry.
    const int64_t a = (14 - month) / 12;
    const int64_t y = year - a;
    const int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + (153 * month + 1836 * a - 457) / 5 + day - 719469;
    int64_t w = days % 7;
    // The remainder keeps the sign of days: 1969-12-31 gives -1, which becomes 6, "Wed".
    if (w < 0) w += 7;
    static constexpr std::string_view kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    std::string line = "date: ";
    line += date;
    line += ' ';
    line += kWeekdays[w];
    line += ' ';
    line += time;
    return line;
}

}  // namespace tessary::engine
