/*
 * Checks the date-time search and the weekday line with tables of cases, each run under a trace
 * that names the failing row.
 */
#include "engine/chat/date_line.hpp"

#include <gtest/gtest.h>

namespace tessary::engine {
namespace {

TEST(DateLine, FindsTheFirstDateTime) {
    struct Case {
        const char* name;
        std::string_view text;
        bool found;
        size_t position;
    };
    // The escaped bytes stand in a literal of their own because a hex escape would swallow the
    // digits after it. That text has 18 bytes, so three start positions are tried and all must
    // fail.
    const Case cases[] = {
        {"with T", "2025-03-01T10:00", true, 0},
        {"with a space", "2025-03-01 10:00", true, 0},
        {"lower-case t", "2025-03-01t10:00", false, 0},
        {"fifteen bytes", "2025-03-01T10:0", false, 0},
        {"first of several", "now 2024-01-02T03:04, then 2025-03-01T10:00", true, 4},
        {"seconds and zone ignored", "at 2025-03-01T10:00:59.5+02:00", true, 3},
        {"values not range-checked", "2025-13-45T99:99", true, 0},
        {"non-ASCII digits do not count",
         "\xD9\xA2"
         "025-03-01T10:00x",
         false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IsoDateTime found = find_iso_datetime(c.text);
        EXPECT_EQ(found.found, c.found);
        // A miss is checked by its flag alone; its position and views are not compared.
        if (c.found) {
            EXPECT_EQ(found.position, c.position);
            EXPECT_EQ(found.date, c.text.substr(c.position, 10));
            EXPECT_EQ(found.time, c.text.substr(c.position + 11, 5));
        }
    }
}

TEST(DateLine, WeekdayByTheCalendar) {
    struct Case {
        std::string_view date;
        std::string_view want;
    };
    // The dates cover both sides of day 0, a leap day in a century year divisible by 400, a
    // century year without one, and a far negative day count.
    const Case cases[] = {
        {"2025-03-01", "date: 2025-03-01 Sat 10:00"}, {"1970-01-01", "date: 1970-01-01 Thu 10:00"},
        {"2000-02-29", "date: 2000-02-29 Tue 10:00"}, {"1969-12-31", "date: 1969-12-31 Wed 10:00"},
        {"2024-12-31", "date: 2024-12-31 Tue 10:00"}, {"1900-03-01", "date: 1900-03-01 Thu 10:00"},
        {"0001-01-01", "date: 0001-01-01 Mon 10:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(format_date_line(c.date, "10:00"), c.want);
    }
    // Out-of-range parts still give some weekday by the formula, and the texts are kept as given.
    const std::string odd = format_date_line("2025-13-45", "99:99");
    EXPECT_TRUE(odd.starts_with("date: 2025-13-45 ")) << odd;
    EXPECT_TRUE(odd.ends_with(" 99:99")) << odd;
    // Each weekday name has three letters, so comparing sizes checks the layout without fixing
    // which weekday comes out.
    EXPECT_EQ(odd.size(), std::string_view("date: 2025-13-45 Mon 99:99").size());
}

}  // namespace
}  // namespace tessary::engine
