/*
 * Checks title cleaning and the rename decision with tables of named cases. In the first table an
 * absent result means no custom title; in the second it means no command, which differs from a
 * command whose title is absent. The case name goes into the trace, so a failing row can be told
 * from the others.
 */
#include "QuorvelUI/core/custom_title.hpp"

#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

TEST(CustomTitle, Normalises) {
    std::string three_byte;
    // 100 characters of 3 bytes make 300; 85 of them fill 255 of the 256 bytes and one more would
    // need 258.
    for (int i = 0; i < 100; ++i) three_byte += "€";
    std::string eighty_five;
    for (int i = 0; i < 85; ++i) eighty_five += "€";
    // 250 letters and 6 spaces fill the 256 bytes exactly, so the cut drops "tail" and the second
    // trim drops the spaces.
    std::string cut_at_space = std::string(250, 'a') + "      tail";
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> want;
    };
    // In the combining-mark case the bare "e" would fit as byte 256, but with its two-byte mark it
    // needs 258, so the pair goes as a whole.
    const Case cases[] = {
        {"tab and line feed become spaces", "Part\tone\ntwo", "Part one two"},
        {"trimmed", "  Talk  ", "Talk"},
        {"only spaces", "   ", std::nullopt},
        {"file display name", "interview", std::nullopt},
        {"case differs from file name", "Interview", "Interview"},
        {"300 ascii letters keep 256", std::string(300, 'x'), std::string(256, 'x')},
        {"three-byte characters keep 85", three_byte, eighty_five},
        {"trailing spaces after the cut trimmed", cut_at_space, std::string(250, 'a')},
        {"combining mark not split", std::string(255, 'a') + "e\xcc\x81", std::string(255, 'a')},
        {"nbsp trimmed", "\xc2\xa0Name\xc2\xa0", "Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(custom_title(c.typed, "interview.mov"), c.want);
    }
    EXPECT_EQ(file_display_name("interview.mov"), "interview");
    EXPECT_EQ(file_display_name(".mov"), ".mov");
    EXPECT_EQ(file_display_name("archive.tar.gz"), "archive.tar");
}

TEST(CustomTitle, RenameCommand) {
    // The second title is stored with blanks around it, to show that they don't count as a change.
    const TitledAsset assets[] = {{"a1", "interview.mov", std::nullopt}, {"a2", "talk.mp4", "  Keynote "}};
    struct Case {
        const char* name;
        const char* id;
        const char* typed;
        std::optional<SetAssetTitle> want;
    };
    const Case cases[] = {
        {"file name and no title", "a1", "interview", std::nullopt},
        {"new title", "a1", "Interview", SetAssetTitle{"a1", "Interview"}},
        {"same title", "a2", "Keynote", std::nullopt},
        {"same title with spaces", "a2", "  Keynote  ", std::nullopt},
        {"file name clears the title", "a2", "talk", SetAssetTitle{"a2", std::nullopt}},
        {"blank clears the title", "a2", "   ", SetAssetTitle{"a2", std::nullopt}},
        {"unknown asset", "zz", "Anything", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rename_command(assets, c.id, c.typed), c.want);
    }
}

}  // namespace
}  // namespace tessary::ui
