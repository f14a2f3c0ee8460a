/*
 * Checks the choice of a settings suite and the switch for window-state restoration with made-up
 * command lines and environments. Both are passed in as plain values, so the tests neither read
 * nor alter the real process environment.
 */
#include "TessaryApp/kit/models/app_defaults.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using AppDefaults::InvalidSuite;
using AppDefaults::NoSuite;
using AppDefaults::Suite;

TEST(AppDefaults, SuiteSelection) {
    // The longest name allowed; the table also appends one more character to it to hit the first
    // length that is refused.
    const std::string longest(128, 'a');
    struct Case {
        const char* name;
        Arguments arguments;
        Environment environment;
        AppDefaults::SuiteSelection want;
    };
    // The rows go from precedence (first option, then environment) to the limits of a valid name.
    // The accented name fails on its two non-ASCII bytes, and the reserved names are given in
    // other capitals to show that case is ignored. An empty environment value is refused as a
    // name, not treated as absent.
    const Case cases[] = {
        {"none", {"Tessary"}, {}, NoSuite{}},
        {"option", {"Tessary", "--defaults-suite", "test-1.a_b"}, {}, Suite{"test-1.a_b"}},
        {"first option wins", {"Tessary", "--defaults-suite", "one", "--defaults-suite", "two"}, {}, Suite{"one"}},
        {"option beats environment",
         {"Tessary", "--defaults-suite", "one"},
         {{"TESSARY_DEFAULTS_SUITE", "env"}},
         Suite{"one"}},
        {"missing name even with environment",
         {"Tessary", "--defaults-suite"},
         {{"TESSARY_DEFAULTS_SUITE", "env"}},
         InvalidSuite{"--defaults-suite needs a suite name"}},
        {"environment", {"Tessary"}, {{"TESSARY_DEFAULTS_SUITE", "Env9"}}, Suite{"Env9"}},
        {"empty environment",
         {"Tessary"},
         {{"TESSARY_DEFAULTS_SUITE", ""}},
         InvalidSuite{"Invalid defaults suite name: "}},
        {"128 characters", {"T", "--defaults-suite", longest}, {}, Suite{longest}},
        {"129 characters",
         {"T", "--defaults-suite", longest + "a"},
         {},
         InvalidSuite{"Invalid defaults suite name: " + longest + "a"}},
        {"space", {"T", "--defaults-suite", "a b"}, {}, InvalidSuite{"Invalid defaults suite name: a b"}},
        {"accented",
         {"T", "--defaults-suite", "caf\xC3\xA9"},
         {},
         InvalidSuite{"Invalid defaults suite name: caf\xC3\xA9"}},
        {"leading dot", {"T", "--defaults-suite", ".a"}, {}, InvalidSuite{"Invalid defaults suite name: .a"}},
        {"leading hyphen", {"T", "--defaults-suite", "-a"}, {}, InvalidSuite{"Invalid defaults suite name: -a"}},
        {"global domain lower case",
         {"T", "--defaults-suite", "nsglobaldomain"},
         {},
         InvalidSuite{"The defaults suite must not be the app's own or the global domain: nsglobaldomain"}},
        {"argument domain",
         {"T", "--defaults-suite", "NSArgumentDomain"},
         {},
         InvalidSuite{"The defaults suite must not be the app's own or the global domain: NSArgumentDomain"}},
        {"own domain in capitals",
         {"T", "--defaults-suite", "COM.TESSARY.APP"},
         {},
         InvalidSuite{"The defaults suite must not be the app's own or the global domain: COM.TESSARY.APP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the variants checks both the alternative and its content, so the exact wording
        // of each message is fixed here too.
        EXPECT_EQ(AppDefaults::suiteSelection(c.arguments, c.environment), c.want);
    }
}

// The first line is the baseline in which restoration is allowed; the refusals that follow each
// add one condition to it.
TEST(AppDefaults, RestorationSwitch) {
    EXPECT_TRUE(restoration_enabled(false, {"Tessary"}, {}));
    EXPECT_FALSE(restoration_enabled(true, {"Tessary"}, {}));
    // The variable is empty here: its presence alone switches restoration off.
    EXPECT_FALSE(restoration_enabled(false, {"Tessary"}, {{"TESSARY_MODEL_STORE", ""}}));
    EXPECT_FALSE(restoration_enabled(false, {"Tessary", "--fresh"}, {}));
    EXPECT_FALSE(restoration_enabled(false, {"Tessary", "--project", "/p", "--smoke-test"}, {}));
    EXPECT_TRUE(restoration_enabled(false, {"Tessary", "--fresh-start"}, {}));  // whole arguments only
}

}  // namespace
}  // namespace tessary::app
