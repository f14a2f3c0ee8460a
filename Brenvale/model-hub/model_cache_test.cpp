/*
 * Runs the model cache functions against real files in temporary folders and checks what is left
 * on disk, what they return and what they log. A typical case writes a small repository folder,
 * builds the matching hub listing with `lfs` or `git_blob`, calls one function and looks at the
 * folder again. Listing and files agree or differ purely through the content strings given to
 * both. The tests share no state but the constants and helpers, because each one makes its own
 * folders.
 */
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "platform/sha1.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TemporaryFolder;

// The pinned revision that the tests ask for. A marker written for it holds this text and one line
// feed, which is why the expected markers below are `kPinned + "\n"`.
const std::string kPinned = "a042ef89966d289df295709b58ffdabb50bd2510";

// Builds a listed file whose size and digest both come from `content`. A local file written with
// the same text therefore matches, and one with other text of the same length differs in the
// digest alone.
RemoteFile lfs(std::string path, std::string_view content) {
    return {std::move(path), static_cast<std::int64_t>(content.size()),
            RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, platform::sha256_hex(content)}};
}

// Git hashes a blob as a header, a zero byte and then the content, so a plain SHA-1 of the file
// would not match the listing. For "git content" the header is "blob 11", the 11 being the
// content's byte count.
std::string git_blob(std::string_view content) {
    platform::Sha1 hasher;
    const std::string header = "blob " + std::to_string(content.size());
    // The `+ 1` takes in the terminating zero of `c_str()`, which is the separator Git puts after
    // the header: for "blob 11" that makes 8 bytes, not 7.
    hasher.update(std::string_view(header.c_str(), header.size() + 1));
    hasher.update(content);
    return hasher.finish_hex();
}

TEST(ModelCache, PreparingForARevision) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        std::string wanted;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    // Whether model.bin survives shows if the folder was emptied. The kept cases also pin down
    // that a marker is compared trimmed but left byte for byte as it was: the CRLF and the spaces
    // are still there afterwards. Going from a pinned revision to "main" empties the folder and
    // leaves no marker, since only pinned revisions are marked.
    const Case cases[] = {
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"pinned without marker", std::nullopt, kPinned, false, kPinned + "\n"},
        {"same revision with CRLF", kPinned + "\r\n", kPinned, true, kPinned + "\r\n"},
        {"same revision with spaces, no break", "  " + kPinned + " ", kPinned, true, "  " + kPinned + " "},
        {"other revision", std::string(40, 'b') + "\n", kPinned, false, kPinned + "\n"},
        {"main over a pinned folder", kPinned + "\n", "main", false, std::nullopt},
        {"marker not UTF-8", std::string("\xff\xfe"), kPinned, false, kPinned + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so that no marker or file of an earlier case can decide a
        // later one.
        const TemporaryFolder root("cache-prepare");
        const fs::path folder = root.path() / "repo";
        root.write("repo/model.bin", "weights");
        if (c.marker) root.write("repo/.brenvale-revision", *c.marker);
        ASSERT_TRUE(ModelHub::prepareCacheDirectory(folder, c.wanted));
        EXPECT_EQ(fs::exists(folder / "model.bin"), c.kept);
        // Holds in both outcomes: an emptied folder is made again, so a download can write into it
        // straight away.
        EXPECT_TRUE(fs::is_directory(folder));
        if (c.markerAfter) {
            EXPECT_EQ(read_file(folder / ".brenvale-revision"), *c.markerAfter);
        } else {
            EXPECT_FALSE(fs::exists(folder / ".brenvale-revision"));
        }
    }
}

// Each file stands for one outcome. "bad!" and "good" both have 4 bytes, and "old weights" and
// "new weights" both have 11, so the size check passes for these and the digest has to tell them
// apart.
TEST(ModelCache, AdoptingAnUnmarkedFolderKeepsWhatMatches) {
    const TemporaryFolder root("cache-adopt");
    const fs::path folder = root.path() / "repo";
    root.write("repo/good.json", "good");
    root.write("repo/good.json.partial", "stale resume");
    root.write("repo/bad.json", "bad!");
    root.write("repo/blob.txt", "git content");
    root.write("repo/stale.txt", "not listed");
    root.write("repo/Kept.mlmodelc/coremldata.bin", "manifest");
    root.write("repo/Doomed.mlmodelc/coremldata.bin", "manifest");
    root.write("repo/Doomed.mlmodelc/weights/weight.bin", "old weights");
    root.write("repo/Gone.mlmodelc/coremldata.bin", "not listed");
    // The listed paths carry the "sub/" prefix while the local folder does not, so adoption has to
    // strip it before comparing. The "../escape.json" entry names a place outside the folder;
    // adoption must still succeed with it in the listing.
    const std::vector<RemoteFile> listed = {
        lfs("sub/good.json", "good"),
        lfs("sub/bad.json", "good"),
        {"sub/blob.txt", 11, RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, git_blob("git content")}},
        lfs("sub/Kept.mlmodelc/coremldata.bin", "manifest"),
        lfs("sub/Doomed.mlmodelc/coremldata.bin", "manifest"),
        lfs("sub/Doomed.mlmodelc/weights/weight.bin", "new weights"),
        lfs("sub/../escape.json", "x"),
    };
    // Taken before adoption, because the marker that adoption writes makes the inventory empty.
    const auto inventory = ModelHub::unmarkedCacheInventory(folder, kPinned).value();
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->bundles, (std::set<std::string>{"Doomed.mlmodelc", "Gone.mlmodelc", "Kept.mlmodelc"}));
    // good.json.partial is left out, and files inside a bundle are represented by the bundle's
    // name alone.
    EXPECT_EQ(inventory->files, (std::set<std::string>{"bad.json", "blob.txt", "good.json", "stale.txt"}));
    ASSERT_TRUE(ModelHub::adoptUnmarkedCache(folder, kPinned, listed, "sub"));
    for (const char* kept : {"good.json", "blob.txt", "Kept.mlmodelc/coremldata.bin"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    // Doomed.mlmodelc goes as a whole although its coremldata.bin matches: one wrong weight file
    // condemns the bundle, so files of two revisions never stay mixed in it.
    for (const char* gone : {"good.json.partial", "bad.json", "stale.txt", "Doomed.mlmodelc", "Gone.mlmodelc"})
        EXPECT_FALSE(fs::exists(folder / gone)) << gone;
    EXPECT_EQ(read_file(folder / ".brenvale-revision"), kPinned + "\n");
    EXPECT_EQ(ModelHub::unmarkedCacheInventory(folder, kPinned).value(), std::nullopt);  // marked now

    // With an empty listing nothing can match, so every file and bundle goes, yet the folder is
    // still marked as holding the pinned revision.
    const TemporaryFolder empty("cache-adopt-empty");
    empty.write("r/a.bin", "a");
    empty.write("r/B.mlmodelc/coremldata.bin", "b");
    ASSERT_TRUE(ModelHub::adoptUnmarkedCache(empty.path() / "r", kPinned, {}, std::nullopt));
    EXPECT_FALSE(fs::exists(empty.path() / "r/a.bin"));
    EXPECT_FALSE(fs::exists(empty.path() / "r/B.mlmodelc"));
    EXPECT_TRUE(fs::exists(empty.path() / "r/.brenvale-revision"));
}

// Here the repository folder is itself the bundle. The mismatch in weight.bin also takes the
// matching coremldata.bin, and the folder must exist afterwards to hold the marker.
TEST(ModelCache, AFolderThatIsABundleGoesWhole) {
    const TemporaryFolder root("cache-bundle");
    const fs::path folder = root.path() / "Whole.mlmodelc";
    root.write("Whole.mlmodelc/coremldata.bin", "manifest");
    root.write("Whole.mlmodelc/weights/weight.bin", "old");
    ASSERT_TRUE(ModelHub::adoptUnmarkedCache(
        folder, kPinned, {lfs("coremldata.bin", "manifest"), lfs("weights/weight.bin", "new")}, std::nullopt));
    EXPECT_FALSE(fs::exists(folder / "coremldata.bin"));
    EXPECT_EQ(read_file(folder / ".brenvale-revision"), kPinned + "\n");
}

TEST(ModelCache, LocalFileIdentity) {
    const TemporaryFolder root("cache-identity");
    const fs::path file = root.write("f.bin", "content");
    std::string upper = platform::sha256_hex("content");
    // `std::toupper` is undefined for negative values other than EOF, hence the step through
    // `unsigned char`.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        RemoteFile remote;
        bool matches;
    };
    // "content" has 7 bytes, so size 8 fails despite the right digest. A size of -1 means that
    // none was listed, and the digest alone decides. Without a content id the answer is no, even
    // when the size fits.
    const Case cases[] = {
        {"sha256 in capitals",
         {"f.bin", 7, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, upper}},
         true},
        {"63 digits",
         {"f.bin", 7, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, upper.substr(1)}},
         false},
        {"no identity", {"f.bin", 7, std::nullopt}, false},
        {"wrong size", {"f.bin", 8, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, upper}}, false},
        {"unknown size", {"f.bin", -1, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, upper}}, true},
        {"git blob",
         {"f.bin", 7, RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, git_blob("content")}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelHub::localFileMatches(c.remote, file).value(), c.matches);
    }
    // An absent file is an ordinary "no" and not an error; `value()` would throw on an error and
    // fail the test.
    EXPECT_FALSE(ModelHub::localFileMatches(cases[0].remote, root.path() / "absent").value());
}

TEST(ModelCache, CompletenessAndValidation) {
    const TemporaryFolder root("cache-complete");
    root.write("Partial.mlmodelc/coremldata.bin", "m");
    root.write("Partial.mlmodelc/deep/w.bin.partial", "x");
    root.write("Etag.mlmodelc/coremldata.bin", "m");
    root.write("Etag.mlmodelc/w.bin.partial.etag", "x");
    root.write("NoData.mlmodelc/weights/weight.bin", "x");
    root.write("File.mlmodelc", "x");
    root.write("empty.json", "");
    root.write("vocab.json.partial", "x");
    struct Case {
        const char* name;
        bool incomplete;
    };
    // A ".partial" at any depth makes a bundle incomplete, but a leftover ".partial.etag" does
    // not. For plain names existence is enough: the empty empty.json counts as complete, while
    // vocab.json.partial does not stand in for vocab.json.
    const Case cases[] = {{"Partial.mlmodelc", true}, {"Etag.mlmodelc", false},  {"NoData.mlmodelc", true},
                          {"File.mlmodelc", true},    {"Absent.mlmodelc", true}, {"empty.json", false},
                          {"vocab.json", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelHub::isArtifactIncomplete(c.name, root.path()), c.incomplete);
    }
    testing::LogCapture log;
    EXPECT_EQ(ModelHub::validateCompiledModel(root.path() / "Absent.mlmodelc", "Absent").error().description,
              "Model file not found: Absent");
    EXPECT_EQ(ModelHub::validateCompiledModel(root.path() / "File.mlmodelc", "File").error().code,
              FileErrorCode::readCorruptFile);
    // The message uses the name passed in, here without the suffix, while `filePath` points at the
    // missing file inside the bundle and not at the bundle.
    const HubError missing = ModelHub::validateCompiledModel(root.path() / "NoData.mlmodelc", "NoData").error();
    EXPECT_EQ(missing.description, "Missing coremldata.bin in model: NoData");
    EXPECT_EQ(missing.filePath, (root.path() / "NoData.mlmodelc/coremldata.bin").string());
    EXPECT_EQ(log.matching("DownloadUtils error Missing coremldata.bin in NoData").size(), 1u);
    // Both zz.json and b.json are missing; b.json is reported because the names are checked in
    // sorted order, not in the order given.
    const auto required = ModelHub::requireFiles(name_set({"zz.json", "b.json", "empty.json"}), root.path());
    EXPECT_EQ(required.error().download->path, "b.json");
}

TEST(ModelCache, EnsureDirectoryReplacesBlockingFilesOnlyInsideTheModelsFolder) {
    const TemporaryFolder root("cache-ensure");
    const fs::path models = root.path() / "data/Models";
    // The blocking file sits at the path of the models folder itself, the outermost place where
    // replacing it is still allowed.
    root.write("data/Models", "a file where the models folder belongs");
    testing::LogCapture log;
    ASSERT_TRUE(ModelHub::ensureDirectory(models / "repo/sub", models));
    EXPECT_TRUE(fs::is_directory(models / "repo/sub"));
    EXPECT_EQ(log.matching("Removing file blocking directory creation: " + models.string()).size(), 1u);

    // Now the blocking file lies one level above the models folder, so it must survive with its
    // content and the call must fail.
    root.write("outside", "must stay");
    const fs::path blocked = root.path() / "outside/Models";
    const auto refused = ModelHub::ensureDirectory(blocked / "repo", blocked);
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_file(root.path() / "outside"), "must stay");
}

TEST(ModelCache, DeletionsStayInsideAndDiagnoseSizes) {
    const TemporaryFolder root("cache-delete");
    const fs::path folder = root.path() / "repo";
    root.write("repo/A.mlmodelc/coremldata.bin", "m");
    root.write("repo/A.mlmodelc.partial", "p");
    root.write("repo/A.mlmodelc.partial.etag", "e");
    root.write("victim", "outside");
    testing::LogCapture log;
    // The three log entries are A.mlmodelc, its ".partial" and its ".partial.etag". "../victim"
    // leads out of the folder and is left alone, and the absent entry logs no deletion.
    ModelHub::deleteCorruptedEntries({"A.mlmodelc", "../victim", "Absent.mlmodelc"}, folder);
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc.partial.etag"));
    EXPECT_TRUE(fs::exists(root.path() / "victim"));
    EXPECT_EQ(log.matching("Deleted corrupted cache entry at").size(), 3u);

    root.write("repo/short.bin", "12");
    root.write("repo/full.bin", "1234");
    // short.bin has 2 of 5 bytes and an absent file counts as 0, so both are reported, sorted and
    // without "s/". full.bin is equal in size, and -1 gives nothing to compare with.
    const std::vector<RemoteFile> listed = {
        {"s/short.bin", 5, {}}, {"s/full.bin", 4, {}}, {"s/absent.bin", 3, {}}, {"s/unknown.bin", -1, {}}};
    EXPECT_EQ(ModelHub::undersizedFiles(listed, folder, "s"),
              (std::vector<std::string>{"absent.bin (0/3 bytes)", "short.bin (2/5 bytes)"}));
    ModelHub::deleteCorruptedCache(folder);
    EXPECT_FALSE(fs::exists(folder));
    ModelHub::deleteCorruptedCache(folder);  // a missing folder is silent
    EXPECT_EQ(log.matching("Successfully deleted corrupted cache").size(), 1u);
}

TEST(ModelCache, ListingFilters) {
    const std::vector<std::string> entries = {"sub/A.mlmodelc", "sub/vocab.json"};
    EXPECT_TRUE(ModelHub::matchesRequiredEntry("sub/A.mlmodelc/weights/w.bin", false, entries));
    // A folder above a required entry matches, so that a listing can descend into it; a plain file
    // of the same name does not.
    EXPECT_TRUE(ModelHub::matchesRequiredEntry("sub", true, entries));
    EXPECT_FALSE(ModelHub::matchesRequiredEntry("sub", false, entries));
    // A prefix counts only up to a slash, so "A.mlmodelcx" is not taken for something inside
    // "A.mlmodelc".
    EXPECT_FALSE(ModelHub::matchesRequiredEntry("sub/A.mlmodelcx", false, entries));
    // Plain files are compared by their last path component, whatever folder they lie in.
    EXPECT_TRUE(ModelHub::isRequiredPlainFile("deep/vocab.json", false, {"vocab.json"}));
    EXPECT_FALSE(ModelHub::isRequiredPlainFile("vocab.json", true, {"vocab.json"}));
    EXPECT_FALSE(ModelHub::isUnlistedPlainFile("A.mlmodelc", {}));
    EXPECT_TRUE(ModelHub::isUnlistedPlainFile("assets/vocab.json", {"other.json"}));
    EXPECT_FALSE(ModelHub::isUnlistedPlainFile("assets/vocab.json", {"vocab.json"}));
}

}  // namespace
}  // namespace tessary::brenvale
