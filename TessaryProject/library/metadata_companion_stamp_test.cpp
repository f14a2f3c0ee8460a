#include "TessaryProject/library/metadata_companion_stamp.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "TessaryProject/library/library_failure.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

TEST(MetadataCompanionStamp, ChangesExactlyWhenACompanionDoes) {
    TemporaryFolder folder("library-companions");
    const fs::path source = folder.write("clip.mp4", "video");
    const MetadataCompanionStamp none = MetadataCompanionStamp::of(source);
    EXPECT_EQ(none.components, (std::vector<std::string>{"metadata-companions-v1", "none"}));
    EXPECT_EQ(MetadataCompanionStamp::of(source), none);

    const fs::path upper = folder.write("clip.SRT", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const MetadataCompanionStamp appeared = MetadataCompanionStamp::of(folder.path() / "." / "clip.mp4");
    ASSERT_EQ(appeared.components.size(), 4U);
    EXPECT_EQ(appeared.components[1], source.string()) << "the path is kept lexically normal";
    EXPECT_TRUE(appeared.components[2].starts_with("srt:error=")) << appeared.components[2];
    EXPECT_TRUE(appeared.components[3].starts_with("SRT:device=")) << appeared.components[3];
    EXPECT_NE(appeared, none);
    EXPECT_EQ(MetadataCompanionStamp::of(source), appeared);

    test_support::write_file(upper, "1\n00:00:00,000 --> 00:00:02,000\nHello there\n");
    const MetadataCompanionStamp rewritten = MetadataCompanionStamp::of(source);
    EXPECT_NE(rewritten, appeared);

    // A link is stamped as the link, never followed: even one that leads nowhere counts as a companion.
    fs::remove(upper);
    fs::create_symlink(folder.path() / "nowhere.srt", folder.path() / "clip.srt");
    const MetadataCompanionStamp linked = MetadataCompanionStamp::of(source);
    ASSERT_EQ(linked.components.size(), 4U);
    EXPECT_TRUE(linked.components[2].starts_with("srt:device=")) << linked.components[2];
    EXPECT_NE(linked, none);

    fs::remove(folder.path() / "clip.srt");
    EXPECT_EQ(MetadataCompanionStamp::of(source), none) << "gone again";
}

TEST(LibraryFailure, StatesFollowTheFailureCode) {
    const std::pair<const char*, const char*> cases[] = {
        {"file_unavailable", "missing"}, {"missing_source", "missing"}, {"changed_source", "sourceChanged"},
        {"invalid_analysis", "failed"},  {"analysis_failed", "failed"}, {"", "failed"},
    };
    for (const auto& [code, state] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(libraryState(code), state);
    }
    const StoreError store{"library_limit", "Source analysis exceeded its storage limit.", "detail for logs"};
    EXPECT_EQ(LibraryFailure::from(store),
              (LibraryFailure{"library_limit", "Source analysis exceeded its storage limit."}));
    EXPECT_EQ(LibraryFailure::analysisFailed("It broke.").code, "analysis_failed");
}

}  // namespace
}  // namespace tessary::project
