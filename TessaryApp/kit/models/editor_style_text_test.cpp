/*
 * Pins the exact text of the clocks and of tidied status messages, with rows placed at the edges
 * where rounding, carrying or the format changes.
 */
#include "TessaryApp/kit/models/editor_style_text.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

TEST(EditorStyle, Clocks) {
    struct Case {
        double seconds;
        const char* clock;
        const char* precise;
    };
    // The two clocks differ on purpose at 59.99: the whole-second one rounds up to 1:00, while the
    // precise one cuts 599.9 tenths to 599 and shows 0:59.9.
    const Case cases[] = {
        {-1, "0:00", "0:00.0"},     {NAN, "0:00", "0:00.0"},      {0.04, "0:00", "0:00.0"}, {0.5, "0:01", "0:00.5"},
        {59.5, "1:00", "0:59.5"},   {59.99, "1:00", "0:59.9"},    {60.0, "1:00", "1:00.0"}, {600.5, "10:01", "10:00.5"},
        {3725, "62:05", "62:05.0"}, {INFINITY, "0:00", "0:00.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(EditorStyle::clock(c.seconds), c.clock);
        EXPECT_EQ(EditorStyle::preciseClock(c.seconds), c.precise);
    }
    double tenth_sum = 0;
    for (int i = 0; i < 10; ++i) tenth_sum += 0.1;  // 0.9999999999999999
    // Ten times this sum is just under 10, so without the slack the floor would give 9 tenths and
    // the text 0:00.9.
    EXPECT_EQ(EditorStyle::preciseClock(tenth_sum), "0:01.0");
}

TEST(EditorStyle, PlayheadClockShowsHoursInLongProjects) {
    struct Case {
        double seconds, duration;
        const char* text;
    };
    // 3599.9 and 3600 sit on either side of the switch to hours. In the last rows a short time
    // still shows its hour, because the duration decides.
    const Case cases[] = {
        {62.5, 3599.9, "1:02.5"},     {15720.4, 15720.4, "4:22:00.4"}, {0, 3600, "0:00:00.0"},
        {3725.06, 7200, "1:02:05.0"}, {-3, 7200, "0:00:00.0"},         {59.99, 3600, "0:00:59.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EditorStyle::playheadClock(c.seconds, c.duration), c.text);
    }
}

TEST(EditorStyle, StatusSentence) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // Single sentences lose their stop, while two sentences, an ellipsis and a break behind a
    // closing quote keep it. The stop inside 1.2 doesn't count as a break.
    const Case cases[] = {
        {"Saved.", "Saved"},
        {"  Export finished.\n", "Export finished"},
        {"The project just changed. Try that again.", "The project just changed. Try that again."},
        {"Hold on...", "Hold on..."},
        {"Use “Quotes.” Then go.", "Use “Quotes.” Then go."},
        {"Version 1.2 is out.", "Version 1.2 is out"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(EditorStyle::statusSentence(c.message), c.shown);
    }
}

}  // namespace
}  // namespace tessary::app
