/*
 * Runs the legacy folder removal against real files in a temporary folder. One test covers the
 * full match, one an empty folder beside other content, and one a table of single deviations that
 * must each leave the folder standing with an exact reason. All of them use the same description,
 * so the sizes and names in the cases are to be read against it.
 */
#include "QuorvelModels/legacy_model_directory.hpp"

#include "QuorvelModels/testing/test_support.hpp"
#include "platform/random_uuid.hpp"

#include <gtest/gtest.h>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;
using Outcome = LegacyModelDirectory::Outcome;
using testing::write_file;

class LegacyFolder : public testing::TempFolder {
protected:
    // The listed sizes make 10 bytes the limit for files in "resume" and "staging" too, being the
    // larger of 10 and 4.
    LegacyModelDirectory legacy() const {
        return LegacyModelDirectory(m_temp / "App", "Model", {{"model.bin", 10}, {"vocab.txt", 4}}, {"resume"},
                                    {"staging"}, {"part.bin"});
    }
    fs::path folder() const { return m_temp / "App" / "Model"; }
};

TEST_F(LegacyFolder, RemovesExactMatchAndEmptyParent) {
    // With nothing on disk the answer is absent, and asking creates no folder.
    EXPECT_EQ(legacy().removeIfExactMatch(), Outcome::absent());
    EXPECT_FALSE(fs::exists(m_temp / "App"));

    write_file(folder() / "model.bin", std::string(10, 'm'));
    write_file(folder() / "vocab.txt", "vo");  // shorter than listed is fine
    write_file(folder() / "resume" / "anything.data", std::string(10, 'r'));
    write_file(folder() / "staging" / platform::random_uuid() / "part.bin", "p");
    write_file(m_temp / "App" / ".DS_Store", "finder");
    // 10 for the model, 2 for the short vocabulary, 10 for the resume file and 1 for the staging
    // part make 23. The ".DS_Store" lies in the parent and is not counted.
    EXPECT_EQ(legacy().removeIfExactMatch(), Outcome::removed(23));
    EXPECT_FALSE(fs::exists(m_temp / "App"));
    // Tidying goes up one level only.
    EXPECT_TRUE(fs::exists(m_temp));
}

TEST_F(LegacyFolder, EmptyFolderAndBusyParent) {
    fs::create_directories(folder());
    write_file(m_temp / "App" / "other.txt", "keep");
    // An empty folder breaks no rule, so it matches with 0 bytes; the other file then holds the
    // parent.
    EXPECT_EQ(legacy().removeIfExactMatch(), Outcome::removed(0));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(m_temp / "App" / "other.txt"));
}

TEST_F(LegacyFolder, KeepsAnythingElse) {
    const std::string uuid = platform::random_uuid();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    };
    // The size cases exceed the limit by a single byte, 11 against 10, and most reasons carry the
    // path below the model folder.
    const Case cases[] = {
        {"too large", [&] { write_file(folder() / "model.bin", std::string(11, 'm')); }, "unexpected model.bin"},
        {"DS_Store inside", [&] { write_file(folder() / ".DS_Store", "x"); }, "unexpected .DS_Store"},
        {"link inside",
         [&] {
             fs::create_directories(folder());
             // The name is a listed one, so only the item's type can cause the refusal.
             fs::create_symlink(m_temp, folder() / "model.bin");
         },
         "unexpected model.bin"},
        {"resume file too large", [&] { write_file(folder() / "resume" / "r", std::string(11, 'r')); },
         "unexpected resume/r"},
        {"resume subfolder", [&] { fs::create_directories(folder() / "resume" / "deeper"); },
         "unexpected resume/deeper"},
        {"staging not uuid", [&] { fs::create_directories(folder() / "staging" / "tmp"); }, "unexpected staging/tmp"},
        {"staging file not allowed", [&] { write_file(folder() / "staging" / uuid / "other.bin", "o"); },
         "unexpected staging/" + uuid + "/other.bin"},
        {"folder is a link",
         [&] {
             fs::create_directories(m_temp / "App");
             // The link leads to a real directory, yet the expected reason is "not a directory":
             // the link itself is judged, not its target.
             fs::create_directory_symlink(m_temp, folder());
         },
         "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A kept folder stays behind by design, so each case must clear the one before.
        fs::remove_all(m_temp / "App");
        c.make();
        EXPECT_EQ(legacy().removeIfExactMatch(), Outcome::kept(c.reason));
        // symlink_status does not follow links, so the last case proves that the link itself
        // survived.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder())));
    }
}

}  // namespace
}  // namespace tessary::model_store
