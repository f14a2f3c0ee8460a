/*
 * Checks the companion functions against real files, folders and symbolic links. The tests cover
 * how a path is derived, which candidate is read, the size limit, cancellation, comparing and
 * storing a binding, and flushing to disk. Refusals are checked by their error code, so renaming a
 * code breaks these tests. Several cases need a file system that tells clip.srt from clip.SRT.
 */
#include "TessaryProject/subtitle_companion.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

// Nothing is created under /m: the expected paths follow from the text alone. Only the last
// extension is replaced, and the suffix keeps its case.
TEST(SubtitleCompanion, CompanionPaths) {
    EXPECT_EQ(companion_path("/m/talk.mov", "srt"), "/m/talk.srt");
    EXPECT_EQ(companion_path("/m/talk", "SRT"), "/m/talk.SRT");
    EXPECT_EQ(companion_path("/m/a.b.mov", "srt"), "/m/a.b.srt");
}

TEST(SubtitleCompanion, ChoosesTheFirstRegularCandidate) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;  // name, content ("<dir>", "<link>")
        // No value means nothing was read, while an empty string means an empty companion was
        // read; the two must stay distinct.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"srt beside", {{"clip.srt", "1\nhello"}}, "1\nhello"},
        {"only upper case", {{"clip.SRT", "upper"}}, "upper"},
        {"none", {}, std::nullopt},
        {"empty companion", {{"clip.srt", ""}}, ""},
        {"folder then upper", {{"clip.srt", "<dir>"}, {"clip.SRT", "upper"}}, "upper"},
        {"link only", {{"clip.srt", "<link>"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto source = folder.write("clip.mov", "movie");
        // Serves as the link's target and, in the other cases, as a subtitle with another stem
        // that must not be picked up.
        folder.write("elsewhere.srt", "not mine");
        for (const auto& [name, content] : c.files) {
            if (std::string_view(content) == "<dir>")
                std::filesystem::create_directory(folder.path() / name);
            else if (std::string_view(content) == "<link>")
                std::filesystem::create_symlink(folder.path() / "elsewhere.srt", folder.path() / name);
            else
                folder.write(name, content);
        }
        // A default stop token can never be stopped, so cancellation plays no part here.
        auto companion = CollectionCompanion::read(source, {});
        ASSERT_TRUE(companion) << companion.error().message;
        EXPECT_EQ(companion->data, c.want);
        // Both names are listed in every case, even when neither exists, so the indexes below are
        // valid.
        ASSERT_EQ(companion->binding.candidates.size(), 2u);
        EXPECT_EQ(companion->binding.candidates[0].suffix, "srt");
        EXPECT_EQ(companion->binding.candidates[1].suffix, "SRT");
    }
}

// The limit is inclusive: 262,144 bytes are read whole and one byte more is refused.
TEST(SubtitleCompanion, SizeLimitIsExactly256KiB) {
    TemporaryFolder folder;
    const auto source = folder.write("clip.mov", "movie");
    folder.write("clip.srt", std::string(262'144, 'x'));
    EXPECT_EQ(CollectionCompanion::read(source, {})->data->size(), 262'144u);
    folder.write("clip.srt", std::string(262'145, 'x'));
    auto refused = CollectionCompanion::read(source, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "collection_companion_limit");
}

TEST(SubtitleCompanion, ReadStopsWhenCancelled) {
    TemporaryFolder folder;
    const auto source = folder.write("clip.mov", "movie");
    folder.write("clip.srt", "text");
    std::stop_source stop;
    // Stopping before the call keeps the outcome independent of timing.
    stop.request_stop();
    auto cancelled = CollectionCompanion::read(source, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "cancelled");
}

TEST(SubtitleCompanion, BindingNoticesChangesAndRoundTrips) {
    TemporaryFolder folder;
    // The space and the percent sign test the file URL in the stored form, where they become %20
    // and %25.
    const auto source = folder.write("my clip%.mov", "movie");
    const auto before = CompanionBinding::of(source).value();
    EXPECT_FALSE(before.candidates[0].stamp);
    folder.write("my clip%.SRT", "late");
    const auto after = CompanionBinding::of(source).value();
    // Only the second candidate differs, having gained a stamp.
    EXPECT_NE(after.candidates, before.candidates);

    const auto json = to_json(after);
    // A candidate with no file has no "stamp" key at all.
    EXPECT_FALSE(json.find("candidates")->as_array()[0].find("stamp"));
    const auto back = companion_binding_from_json(json).value();
    EXPECT_EQ(back.source, source);
    EXPECT_EQ(back.candidates, after.candidates);
}

TEST(SubtitleCompanion, SynchronizeRefusesLinksAndFilesAsFolders) {
    TemporaryFolder folder;
    const auto file = folder.write("a.mov", "x");
    std::filesystem::create_symlink(file, folder.path() / "link.mov");
    EXPECT_TRUE(synchronizeCollected(file, CollectedKind::file));
    EXPECT_TRUE(synchronizeCollected(folder.path(), CollectedKind::folder));
    // The link fails as either kind although its target is a regular file that can be flushed.
    for (auto [path, kind] :
         {std::pair{folder.path() / "link.mov", CollectedKind::file},
          std::pair{folder.path() / "link.mov", CollectedKind::folder}, std::pair{file, CollectedKind::folder}}) {
        SCOPED_TRACE(path.string());
        auto result = synchronizeCollected(path, kind);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "collection_sync");
        EXPECT_EQ(result.error().message, "The collected media could not be synchronized.");
    }
}

}  // namespace
}  // namespace tessary::project
