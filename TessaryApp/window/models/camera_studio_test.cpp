/*
 * Checks the name rule alone, then the whole path from entry files written into a temporary
 * folder, through the scan and the choice of the studio, to the argument list. Folders and locales
 * are mostly passed in explicitly, so the entries installed on the machine running the tests play
 * no part.
 */
#include "TessaryApp/window/models/camera_studio.hpp"

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

// Covers a plain name, a trailing year, an accented spelling with a hyphen, and three near misses:
// an extra word, another product word and a missing prefix.
TEST(CameraStudio, NameRule) {
    struct Case {
        const char* name;
        bool want;
    };
    const Case cases[] = {{"Insta360 Studio", true},       {"Insta360 Studio 2024", true}, {"insta360-stüdio", true},
                          {"Insta360 Studio Beta", false}, {"Insta360 Player", false},     {"Studio", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_camera_studio_name(c.name), c.want);
    }
}

// Three system entries each test one condition: the player has the wrong name, the picture viewer
// has the right name but no video type, and the studio meets both.
TEST(CameraStudio, FoundAmongDesktopEntriesAndOpenedWithoutAShell) {
    const test_support::TemporaryFolder root("tessary-desktop");
    const fs::path user = root.path() / "user";
    const fs::path system = root.path() / "system";
    root.write("system/applications/player.desktop",
               "[Desktop Entry]\nType=Application\nName=Player\nMimeType=video/mp4;\nExec=player %U\n");
    root.write("system/applications/studio.desktop",
               "[Desktop Entry]\nType=Application\nName=Insta360 Studio 2025\nMimeType=video/mp4;\n"
               "Exec=\"/opt/Insta360 Studio/studio\" --open %f --flag=50%%\n");
    // Hidden in the user's folder: the system's entry of the same id no longer counts.
    root.write("user/applications/studio.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=x\n");
    root.write("system/applications/pictures.desktop",
               "[Desktop Entry]\nType=Application\nName=Insta360 Studio\nMimeType=image/png;\nExec=viewer\n");
    // The user's folder comes first, so its hidden entry claims the id studio.desktop and the
    // system's studio is not listed.
    EXPECT_EQ(locate_camera_studio(desktop_applications({user, system})), std::nullopt);

    const auto apps = desktop_applications({system});
    // Without the user's folder all three system entries are listed, the picture viewer first by
    // sort order; it still must not be chosen.
    ASSERT_EQ(apps.size(), 3u);
    const auto studio = locate_camera_studio(apps);
    ASSERT_TRUE(studio.has_value());
    EXPECT_EQ(studio->name, "Insta360 Studio 2025");
    // A file name that a shell would read is one argument, passed as it is.
    const fs::path recording = "/media/VID_1; rm -rf ~ $(x).insv";
    // The quoted program path stays one word despite its space, the file takes the place of %f,
    // and 50%% becomes 50%.
    EXPECT_EQ(launch_arguments(*studio, recording),
              (std::vector<std::string>{"/opt/Insta360 Studio/studio", "--open", recording.string(), "--flag=50%"}));
    EXPECT_EQ(launch_arguments(DesktopApplication{{}, "x", {}, "tool \"unclosed", {}}, recording), std::nullopt);
    // With no field code in the command, the file is appended at the end.
    EXPECT_EQ(launch_arguments(DesktopApplication{{}, "x", {}, "tool", {}}, recording),
              (std::vector<std::string>{"tool", recording.string()}));
}

TEST(CameraStudio, EveryNameOfAnEntryIsTried) {
    const test_support::TemporaryFolder root("tessary-desktop-names");
    // A renamed entry file, a translated name, a file name: each finds the studio; the first match wins.
    root.write("first/applications/viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Insta360 Player\nName[de]=Insta360 Studio\n"
               "MimeType=video/mp4;\nExec=viewer\n");
    root.write("second/applications/insta360-studio.desktop",
               "[Desktop Entry]\nType=Application\nName=Studio\nMimeType=video/mp4;\nExec=studio\n");
    // Under a German locale the viewer in the first folder matches by its translated name.
    // Otherwise its file name and plain name both fail, and the second folder's entry is found by
    // its file name, its own name being too short to match.
    const struct {
        const char* locale;
        const char* localized;
        const char* found;
    } table[] = {{"de_DE.UTF-8", "Insta360 Studio", "viewer"},
                 {"de_AT@euro", "Insta360 Studio", "viewer"},
                 {"fr_FR.UTF-8", "", "insta360-studio"},
                 {"", "", "insta360-studio"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.locale);
        const auto apps = desktop_applications({root.path() / "first", root.path() / "second"}, row.locale);
        // Both entries are listed under every locale; only the localized name and the choice
        // change.
        ASSERT_EQ(apps.size(), 2u);
        EXPECT_EQ(apps[0].localizedName, row.localized);
        const auto studio = locate_camera_studio(apps);
        ASSERT_TRUE(studio.has_value());
        EXPECT_EQ(studio->entry.stem(), row.found);
    }
    EXPECT_EQ(locate_camera_studio({}), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
