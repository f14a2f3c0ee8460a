/*
 * Pins the command words to their positions in kCommandWords and checks how sample commands are
 * classed as metadata or history.
 */
#include "editcore/core/edit/command.hpp"

#include <gtest/gtest.h>

namespace tessary::edit {
namespace {

TEST(Command, WordsFollowDeclarationOrder) {
    static_assert(kCommandKindCount == 33);
    EXPECT_EQ(kCommandWords.front(), "register_asset");
    EXPECT_EQ(kCommandWords[9], "set_pause_edge");
    EXPECT_EQ(kCommandWords[24], "attach_transcript");
    EXPECT_EQ(kCommandWords.back(), "redo");
    // The round trip also proves the words distinct, because a word listed twice could not map
    // back to both of its positions.
    for (std::size_t index = 0; index < kCommandWords.size(); ++index) {
        SCOPED_TRACE(kCommandWords[index]);
        EXPECT_EQ(command_kind_index(kCommandWords[index]), index);
    }
    // Lookup is case-sensitive, and a word that is not in the table gives nullopt instead of an
    // index.
    EXPECT_EQ(command_kind_index("Append"), std::nullopt);
    EXPECT_EQ(command_kind_index(""), std::nullopt);
}

TEST(Command, Classes) {
    const Command append{Command::Append{}};
    EXPECT_EQ(append.kind_word(), "append");
    EXPECT_FALSE(append.is_metadata());
    EXPECT_TRUE(Command{Command::RelinkAsset{}}.is_metadata());
    EXPECT_TRUE(Command{Command::AttachTranscript{}}.is_metadata());
    EXPECT_FALSE(Command{Command::AdoptExternal{}}.is_metadata());
    EXPECT_TRUE(Command{Command::Redo{}}.is_history());
    // Rename is a plain edit here, while Redo counts as history.
    EXPECT_FALSE(Command{Command::Rename{"x"}}.is_history());
    EXPECT_NE(Command{Command::Rename{"x"}}, Command{Command::Rename{"y"}});
}

}  // namespace
}  // namespace tessary::edit
