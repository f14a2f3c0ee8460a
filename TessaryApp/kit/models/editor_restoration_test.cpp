/*
 * Checks how saved editor state becomes JSON text and is read back, and how a launch picks a
 * project from the command line, the saved state and the recent list. Writing and reading are
 * first tested as a pair, then reading alone against hand-written texts. The launch rows hand
 * their three inputs straight to the choice. The tables trace each row's name, so a failure says
 * which row broke.
 */
#include "TessaryApp/kit/models/editor_restoration.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Pane = EditorRestorationState::Pane;

TEST(EditorRestorationState, RoundTripsAndOmitsAbsentPath) {
    const EditorRestorationState state{1, "/home/a/Talk.tessary", 12.5, Pane::library};
    // The dereference needs write() to return a value, which it does for a finite playhead. 12.5
    // has an exact binary form, so the comparison doesn't hinge on how the number is rounded in
    // the text.
    EXPECT_EQ(EditorRestorationState::read(*state.write()), state);

    const EditorRestorationState empty{};
    // A missing path must leave its key out altogether, so even a null value under that key would
    // fail here.
    EXPECT_EQ(empty.write()->find("projectPath"), std::string::npos);
    // JSON has no number for NaN, so write() returns nothing instead of a text that could not be
    // read back.
    EXPECT_FALSE((EditorRestorationState{1, std::nullopt, NAN, Pane::transcript}.write()));
}

TEST(EditorRestorationState, Read) {
    struct Case {
        const char* name;
        const char* json;
        // No value means the whole text is refused. The last two rows differ: a relative path or a
        // negative playhead spoils just its own field, and the rest is kept.
        std::optional<EditorRestorationState> want;
    };
    const Case cases[] = {
        {"keys in any order, unknown ignored",
         R"({"pane":"transcript","extra":1,"playhead":2,"version":1,"projectPath":"/p"})",
         EditorRestorationState{1, "/p", 2, Pane::transcript}},
        {"version 2", R"({"version":2,"playhead":1,"pane":"library"})", std::nullopt},
        {"unknown pane", R"({"version":1,"playhead":1,"pane":"timeline"})", std::nullopt},
        {"missing playhead", R"({"version":1,"pane":"library"})", std::nullopt},
        {"mistyped version", R"({"version":"1","playhead":1,"pane":"library"})", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"relative path is absent, rest kept", R"({"version":1,"projectPath":"rel/p","playhead":3,"pane":"library"})",
         EditorRestorationState{1, std::nullopt, 3, Pane::library}},
        {"negative playhead reads as 0", R"({"version":1,"playhead":-3,"pane":"transcript"})",
         EditorRestorationState{1, std::nullopt, 0, Pane::transcript}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorRestorationState::read(c.json), c.want);
    }
}

TEST(LaunchRestoration, Choice) {
    using Kind = LaunchChoice::Kind;
    const EditorRestorationState with_path{1, "/restored", 4, Pane::library};
    const EditorRestorationState without_path{1, std::nullopt, 4, Pane::library};
    const std::vector<std::string> recent{"/recent", "/older"};
    struct Case {
        const char* name;
        Arguments arguments;
        std::optional<EditorRestorationState> restored;
        std::vector<std::string> recent;
        // An empty {} in a row is a default LaunchChoice, expected wherever no project should be
        // opened.
        LaunchChoice want;
    };
    // The rows fix the precedence: a --project with a value wins even beside --fresh and
    // --smoke-test, then those two flags, then the restored state, then the first recent path. A
    // restored state without a path still stops the search, so the recent list isn't used.
    const Case cases[] = {
        {"--project beats everything",
         {"T", "--fresh", "--project", "/p", "--smoke-test"},
         with_path,
         recent,
         {Kind::open, "/p", std::nullopt}},
        {"--project last is ignored", {"T", "--project"}, std::nullopt, {}, {}},
        {"--project last falls through to recent",
         {"T", "--project"},
         std::nullopt,
         recent,
         {Kind::open, "/recent", std::nullopt}},
        {"--fresh with a state", {"T", "--fresh"}, with_path, recent, {}},
        {"--smoke-test", {"T", "--smoke-test"}, std::nullopt, recent, {}},
        {"restored state", {"T"}, with_path, recent, {Kind::restore, "/restored", with_path}},
        {"state without a path opens nothing", {"T"}, without_path, recent, {}},
        {"most recent", {"T"}, std::nullopt, recent, {Kind::open, "/recent", std::nullopt}},
        {"nothing at all", {"T"}, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchRestoration::choice(c.arguments, c.restored, c.recent), c.want);
    }
}

}  // namespace
}  // namespace tessary::app
