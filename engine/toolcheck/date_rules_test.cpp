/*
 * Tests the calendar arithmetic, the search for a reference date, and the reading of relative
 * dates and their writing into call arguments. The relative date tests fix today as Wednesday
 * 2026-03-11, so their results do not depend on a clock. Expected days are mostly written as ISO
 * text, which sends them through format_iso_date as well.
 */
#include <gtest/gtest.h>

#include "engine/toolcheck/calendar.hpp"
#include "engine/toolcheck/relative_dates.hpp"
#include "engine/toolcheck/test_toolcheck.hpp"

namespace tessary::engine {
namespace {

using testing::parse;
using testing::request_for;

TEST(Calendar, Arithmetic) {
    EXPECT_EQ(format_iso_date(0), "1970-01-01");
    // Days before 1970 are negative, and their weekday must still land in 0..6: day -1 is a
    // Wednesday, 2.
    EXPECT_EQ(format_iso_date(-1), "1969-12-31");
    EXPECT_EQ(format_iso_date(19797), "2024-03-15");
    EXPECT_EQ(weekday_of(0), 3);
    EXPECT_EQ(weekday_of(-1), 2);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    // A date in an earlier 400-year era than 1970, checked in both directions.
    EXPECT_EQ(days_from_civil(1600, 1, 1), -135140);
    EXPECT_EQ(civil_from_days(-135140), (CivilDate{1600, 1, 1}));
    EXPECT_EQ(days_from_civil(2025, 1, 32), days_from_civil(2025, 2, 1));  // runs into the next month
    struct Case {
        int32_t year;
        int32_t month;
        int32_t day;
        bool valid;
    };
    // 1900 and 2000 cover the century rule: a year divisible by 100 is a leap year only when 400
    // divides it too.
    const Case cases[] = {{2025, 2, 29, false}, {2025, 4, 31, false}, {2024, 2, 29, true},
                          {2025, 0, 1, false},  {2025, 13, 1, false}, {2025, 1, 0, false},
                          {2025, 1, 32, false}, {1900, 2, 29, false}, {2000, 2, 29, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(is_valid_date(c.year, c.month, c.day), c.valid);
    }
}

TEST(Calendar, ReferenceDate) {
    ValidationRequest request;
    request.system_text = "You help.\ndate: 2026-03-14 Sat 09:30";
    EXPECT_EQ(reference_date(request), days_from_civil(2026, 3, 14));
    // The first date has month 13, and the real one after it is not used instead.
    request.system_text = "date: 2026-13-01, really 2026-03-14";
    EXPECT_EQ(reference_date(request), std::nullopt);
    // One run has a digit in front and the other a digit behind, so neither counts as a date.
    request.system_text = "12026-03-14 and 2026-03-145";
    EXPECT_EQ(reference_date(request), std::nullopt);
    request.system_text = "no date";
    EXPECT_EQ(reference_date(request), std::nullopt);
    const auto found = find_iso_date("x 12026-03-14 2026-03-15", 0);
    ASSERT_TRUE(found.has_value());
    // The first run is skipped because of its leading 1; the next begins after 2 + 11 + 1 = 14
    // characters.
    EXPECT_EQ(found->position, 14u);
}

TEST(RelativeDates, Mentions) {
    const int64_t today = days_from_civil(2026, 3, 11);  // a Wednesday
    ASSERT_EQ(weekday_of(today), 2);
    struct Case {
        std::string_view request;
        std::vector<std::string> dates;
    };
    // A bare weekday means its next occurrence after today, so "Wednesday" is a week ahead. "next"
    // picks the day in the following week: "next Friday" is the 20th, while "next Monday" is the
    // same day as "Monday". A month and day already past moves to next year, but today's own date
    // stays. "February 29" gives nothing without a year, and a weekday standing beside a date adds
    // no second mention.
    const Case cases[] = {
        {"tomorrow", {"2026-03-12"}},
        {"the day after tomorrow", {"2026-03-13"}},
        {"tonight", {"2026-03-11"}},
        {"Friday", {"2026-03-13"}},
        {"next Friday", {"2026-03-20"}},
        {"Wednesday", {"2026-03-18"}},
        {"next Monday", {"2026-03-16"}},
        {"Monday", {"2026-03-16"}},
        {"this Friday", {"2026-03-13"}},
        {"March 20", {"2026-03-20"}},
        {"March 3", {"2027-03-03"}},
        {"March 11", {"2026-03-11"}},
        {"the 5th of April 2027", {"2027-04-05"}},
        {"20 March", {"2026-03-20"}},
        {"February 29", {}},
        {"February 29 2028", {"2028-02-29"}},
        {"Friday, March 20", {"2026-03-20"}},
        {"March 20, a Friday", {"2026-03-20"}},
        {"from tomorrow to Friday", {"2026-03-12", "2026-03-13"}},
        {"on 2026-04-01 and 2026-02-30", {"2026-04-01"}},
        {"3th june", {"2026-06-03"}},
        {"nothing at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        std::vector<std::string> dates;
        for (const int64_t day : find_date_mentions(c.request, today)) {
            dates.push_back(format_iso_date(day));
        }
        EXPECT_EQ(dates, c.dates);
    }
    // The suffix is read without regard to case; 0 is the answer for anything that is not a day
    // from 1 to 31.
    EXPECT_EQ(day_of_month_number("21ST"), 21);
    EXPECT_EQ(day_of_month_number("32"), 0);
    EXPECT_EQ(day_of_month_number("0"), 0);
    EXPECT_EQ(day_of_month_number("123"), 0);
    EXPECT_EQ(day_of_month_number("5x"), 0);
}

TEST(RelativeDates, Resolve) {
    const int64_t today = days_from_civil(2026, 3, 11);
    struct Case {
        const char* name;
        std::string_view request;
        std::string_view calls;
        std::string_view want;
    };
    // With as many dates as targets they are paired in order; a single date goes to every target,
    // across calls too. Two dates for one target change nothing, whereas the same day said twice
    // counts as one. Only the date part is replaced, so "T17:00" survives. A key without a date
    // word, or a value with a trailing "Z", is left alone.
    const Case cases[] = {
        {"one date per target", "from tomorrow to Friday",
         R"([{"name":"e","arguments":{"start_date":"2026-03-02","end_date":"2026-03-02T17:00"}}])",
         R"([{"name":"e","arguments":{"start_date":"2026-03-12","end_date":"2026-03-13T17:00"}}])"},
        {"two dates, one target", "from tomorrow to Friday", R"([{"name":"e","arguments":{"date":"2026-03-02"}}])",
         R"([{"name":"e","arguments":{"date":"2026-03-02"}}])"},
        {"same day twice", "tomorrow, yes tomorrow", R"([{"name":"e","arguments":{"date":"2026-03-02"}}])",
         R"([{"name":"e","arguments":{"date":"2026-03-12"}}])"},
        {"key without a date word", "tomorrow", R"([{"name":"e","arguments":{"reminder":"2026-03-02"}}])",
         R"([{"name":"e","arguments":{"reminder":"2026-03-02"}}])"},
        {"not the full shape", "tomorrow", R"([{"name":"e","arguments":{"due":"2026-03-02T17:00:00Z"}}])",
         R"([{"name":"e","arguments":{"due":"2026-03-02T17:00:00Z"}}])"},
        {"one date, every target", "tomorrow",
         R"([{"name":"e","arguments":{"when":"2026-03-02T09:00:00"}},{"name":"f","arguments":{"due_date":"2020-01-01"}}])",
         R"([{"name":"e","arguments":{"when":"2026-03-12T09:00:00"}},{"name":"f","arguments":{"due_date":"2026-03-12"}}])"},
        {"no date expression", "soon", R"([{"name":"e","arguments":{"date":"2026-03-02"}}])",
         R"([{"name":"e","arguments":{"date":"2026-03-02"}}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue calls = parse(c.calls);
        resolve_relative_dates(calls, request_for(std::string(c.request)), today);
        EXPECT_EQ(json_write_text(calls), c.want);
    }
}

}  // namespace
}  // namespace tessary::engine
