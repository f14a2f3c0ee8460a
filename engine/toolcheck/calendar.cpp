/*
 * Converts between civil dates and day numbers in pure integer arithmetic, and finds ISO dates in
 * text. Both conversions count years from March, so a leap day is the last day of its year, and
 * work in 400-year eras of 146097 days. find_iso_date checks only the shape of a date, so
 * reference_date passes the result through is_valid_date before converting it.
 */
#include "engine/toolcheck/calendar.hpp"

#include <cstdio>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Rounds toward negative infinity, where plain division rounds toward zero; b must be positive.
// For a = -1 and b = 400 it gives -((1 + 399) / 400) = -1, so the remainder taken from it stays in
// 0..b-1.
[[nodiscard]] int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

[[nodiscard]] int32_t read_decimal(std::string_view digits) {
    int32_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

int64_t days_from_civil(int32_t year, int32_t month, int32_t day) {
    const int64_t y = month <= 2 ? int64_t{year} - 1 : int64_t{year};
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    // Days from 1 March to the first of the month: April gives (153 * 1 + 2) / 5 = 31, January
    // (153 * 10 + 2) / 5 = 306.
    const int64_t doy = month <= 2 ? (153 * (month + 9) + 2) / 5 + day - 1 : (153 * (month - 3) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t day_number) {
    const int64_t z = day_number + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the last term it would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day)};
}

bool is_valid_date(int32_t year, int32_t month, int32_t day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    // An impossible day runs into the next month and comes back different: 2025-02-29 returns as
    // 2025-03-01.
    return civil_from_days(days_from_civil(year, month, day)) == CivilDate{year, month, day};
}

int32_t weekday_of(int64_t day_number) {
    // Day 0 is a Thursday, hence the 3. The remainder can be negative before 1970: day -4 gives
    // -1, which becomes 6, a Sunday.
    const int64_t weekday = (day_number + 3) % 7;
    return static_cast<int32_t>(weekday < 0 ? weekday + 7 : weekday);
}

std::optional<FoundIsoDate> find_iso_date(std::string_view text, size_t start) {
    for (size_t p = start; p + 10 <= text.size(); ++p) {
        const std::string_view run = text.substr(p, 10);
        const bool shape = run[4] == '-' && run[7] == '-' && all_ascii_digits(run.substr(0, 4)) &&
                           all_ascii_digits(run.substr(5, 2)) && all_ascii_digits(run.substr(8, 2));
        if (!shape || (p > 0 && is_ascii_digit(text[p - 1])) ||
            (p + 10 < text.size() && is_ascii_digit(text[p + 10]))) {
            continue;
        }
        return FoundIsoDate{p, CivilDate{read_decimal(run.substr(0, 4)), read_decimal(run.substr(5, 2)),
                                         read_decimal(run.substr(8, 2))}};
    }
    return std::nullopt;
}

std::string format_iso_date(int64_t day_number) {
    const CivilDate date = civil_from_days(day_number);
    char buffer[16];
    const int written = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return std::string(buffer, static_cast<size_t>(std::min<int>(written, static_cast<int>(sizeof buffer) - 1)));
}

std::optional<int64_t> reference_date(const ValidationRequest& request) {
    const std::optional<FoundIsoDate> found = find_iso_date(request.system_text, 0);
    // Only the first date counts; if it is not a real day, later ones are not tried.
    if (!found || !is_valid_date(found->date.year, found->date.month, found->date.day)) {
        return std::nullopt;
    }
    return days_from_civil(found->date.year, found->date.month, found->date.day);
}

}  // namespace tessary::engine
