/*
 * Checks the analysis record through real files in a temporary project: its exact JSON form, the
 * rules that make a stored record unusable, and the reading of damaged, oversized or linked files.
 * The helpers build one asset and a record valid for it, and the tests then change one thing at a
 * time. Throughout, an empty result of a successful lookup is kept apart from a lookup that fails,
 * because callers see the first as a record to make again and the second as an error.
 */
#include "TessaryProject/library/library_analysis.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TessaryProject/library/library_key.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// Has the shape of a SHA-256 in lower-case hexadecimal. It serves both as the asset's content hash
// and as the expected hash, so the two agree unless a test changes one.
const std::string kHash(64, 'd');

// The duration is a parameter because the library key depends on it: a second asset that differs
// only there gives a key that must not match.
model::Asset asset(model::MediaTime duration = *model::MediaTime::create(10, 1)) {
    model::Asset result;
    result.id = "asset-1";
    result.name = "Interview.mov";
    result.kind = "video";
    result.duration = duration;
    result.width = 1920;
    result.height = 1080;
    result.contentHash = kHash;
    return result;
}

// Builds a record that passes isValid for the given asset, the starting point that the tests then
// alter.
LibraryAnalysis analysis(const model::Asset& of) {
    LibraryAnalysis record;
    record.sourceHash = kHash;
    record.sourceIdentity = libraryKey(of, kHash);
    record.metadataCompanionIdentity = companionIdentity({"metadata-companions-v1", "none"});
    record.metadata.cameraMake = media::SourceMetadataValue<std::string>{"Acme", {}};
    return record;
}

// Read without a failure and found nothing to trust.
bool readsAbsent(const Result<std::optional<LibraryAnalysis>>& cached) { return cached && !cached->has_value(); }

// Spells the path out by hand, so the tests also pin the folder layout on disk. The asset must
// have a content hash, since the identity is dereferenced without a check.
fs::path recordPath(const TemporaryFolder& project, const model::Asset& of) {
    return project.path() / ".tessary/cache/library" / *sourceIdentity(of) / "analysis.json";
}

TEST(LibraryAnalysis, IsWrittenCompactAndReadBackForItsSource) {
    TemporaryFolder project("library-analysis");
    const model::Asset source = asset();
    const LibraryAnalysis record = analysis(source);
    ASSERT_TRUE(record.isValid(source, kHash));
    auto folder = LibraryCacheFolder::prepare(project.path(), *sourceIdentity(source));
    ASSERT_TRUE(folder) << folder.error().log_line();
    ASSERT_TRUE(record.write(*folder));
    const std::string text = test_support::read_file(recordPath(project, source));
    EXPECT_TRUE(text.starts_with("{\"metadata\":{")) << text;
    // The metadata object comes first in key order, so the rest of the text can be matched in one
    // piece up to the closing brace. This pins the key order, the lack of white space and the
    // unquoted version.
    EXPECT_NE(
        text.find(",\"metadataCompanionIdentity\":\"" + *record.metadataCompanionIdentity + "\",\"sourceHash\":\"" +
                  kHash + "\",\"sourceIdentity\":\"" + record.sourceIdentity + "\",\"version\":3}"),
        std::string::npos)
        << text;
    auto cached = cachedAnalysis(project.path(), source, kHash);
    ASSERT_TRUE(cached) << cached.error().log_line();
    EXPECT_EQ(*cached, record);

    // Without a companion identity the key is left out and the record still reads back.
    LibraryAnalysis bare = record;
    bare.metadataCompanionIdentity.reset();
    // Writing again into the same held folder also shows that an existing record is replaced, as
    // the longer text with the companion key must be gone.
    ASSERT_TRUE(bare.write(*folder));
    EXPECT_EQ(test_support::read_file(recordPath(project, source)).find("metadataCompanionIdentity"),
              std::string::npos);
    cached = cachedAnalysis(project.path(), source, kHash);
    ASSERT_TRUE(cached) << cached.error().log_line();
    EXPECT_EQ(*cached, bare);
}

TEST(LibraryAnalysis, TrustsOnlyARecordMadeForTheAssetAsItIs) {
    const model::Asset source = asset();
    struct Case {
        const char* name;
        void (*change)(LibraryAnalysis&);
    };
    // Each change breaks a single rule of an otherwise valid record, so a case that fails points
    // at that rule. For the other duration the content hash stays right and only the recomputed
    // key differs; 129 warnings is one more than the list limit of 128.
    const Case cases[] = {
        {"upper-case companion identity",
         [](LibraryAnalysis& record) { record.metadataCompanionIdentity = std::string(64, 'A'); }},
        {"short companion identity",
         [](LibraryAnalysis& record) { record.metadataCompanionIdentity = std::string(63, 'a'); }},
        {"other content hash", [](LibraryAnalysis& record) { record.sourceHash = std::string(64, 'e'); }},
        {"key of another duration",
         [](LibraryAnalysis& record) { record.sourceIdentity = libraryKey(asset(model::MediaTime::zero), kHash); }},
        {"version 2", [](LibraryAnalysis& record) { record.version = 2; }},
        {"129 warnings", [](LibraryAnalysis& record) { record.metadata.warnings.assign(129, "A field was ignored."); }},
        {"blank camera make",
         [](LibraryAnalysis& record) {
             record.metadata.cameraMake = media::SourceMetadataValue<std::string>{" ", {}};
         }},
    };
    TemporaryFolder project("library-analysis");
    auto folder = LibraryCacheFolder::prepare(project.path(), *sourceIdentity(source));
    ASSERT_TRUE(folder) << folder.error().log_line();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Made anew for each case, so that one change does not carry over into the next.
        LibraryAnalysis record = analysis(source);
        item.change(record);
        EXPECT_FALSE(record.isValid(source, kHash));
        auto bytes = record.encoded();
        ASSERT_TRUE(bytes) << bytes.error().log_line();
        // The bytes are put in place directly, and encoded does not apply the rules of isValid, so
        // the broken record really reaches the reader.
        test_support::write_file(folder->path() / "analysis.json", *bytes);
        auto cached = cachedAnalysis(project.path(), source, kHash);
        // The lookup itself has to succeed: a record that does not fit is an empty result, not an
        // error.
        ASSERT_TRUE(cached) << cached.error().log_line();
        EXPECT_EQ(*cached, std::nullopt);
        EXPECT_TRUE(fs::exists(folder->path() / "analysis.json")) << "left for the next analysis to replace";
    }
}

TEST(LibraryAnalysis, ReadsUntrustedFilesDefensively) {
    TemporaryFolder project("library-analysis");
    const model::Asset source = asset();
    auto folder = LibraryCacheFolder::prepare(project.path(), *sourceIdentity(source));
    ASSERT_TRUE(folder) << folder.error().log_line();
    auto bytes = analysis(source).encoded();
    ASSERT_TRUE(bytes);
    const fs::path target = recordPath(project, source);

    EXPECT_TRUE(readsAbsent(cachedAnalysis(project.path(), source, kHash))) << "no record yet";

    // Exactly the limit is read (white space after the object is still JSON); one byte more is ignored.
    std::string padded = *bytes + std::string(kAnalysisRecordLimit - bytes->size(), ' ');
    test_support::write_file(target, padded);
    auto exact = cachedAnalysis(project.path(), source, kHash);
    ASSERT_TRUE(exact && *exact) << "a record of exactly 4 MiB";
    test_support::write_file(target, padded + " ");
    EXPECT_TRUE(readsAbsent(cachedAnalysis(project.path(), source, kHash)));

    // In turn: an object cut short, JSON that is not an object, required keys left out, and a
    // number where sourceHash must be a string.
    const char* malformed[] = {"{", "[]", "{\"version\":3}",
                               "{\"metadata\":{},\"sourceHash\":1,\"sourceIdentity\":\"x\",\"version\":3}"};
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        test_support::write_file(target, text);
        EXPECT_TRUE(readsAbsent(cachedAnalysis(project.path(), source, kHash)));
    }

    // A link is refused, never followed.
    TemporaryFolder elsewhere("library-elsewhere");
    // The file outside holds the valid record, so following the link would return it. A refusal
    // can then come only from the link and not from the content.
    const fs::path outside = elsewhere.write("analysis.json", *bytes);
    // The name has to be free first, because create_symlink fails when its target name already
    // exists.
    fs::remove(target);
    fs::create_symlink(outside, target);
    auto linked = cachedAnalysis(project.path(), source, kHash);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, "library_cache");
    EXPECT_EQ(linked.error().message, "The library index could not be opened safely.");
    // The refused lookup leaves the link where it was.
    EXPECT_TRUE(fs::is_symlink(target));

    // The expected hash is still passed in, which shows that the error depends on the asset's own
    // missing hash.
    model::Asset unhashed = source;
    unhashed.contentHash.reset();
    auto missing = cachedAnalysis(project.path(), unhashed, kHash);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "missing_identity");
    EXPECT_EQ(missing.error().message, "This source is still being identified.");
}

}  // namespace
}  // namespace tessary::project
