/*
 * Tests that a source recorded at one moment is refused once the disk no longer matches it, and
 * that import records survive a trip through JSON. The source tests take a SourceCheck while the
 * file is intact, change the disk, then compare the error's code or sentence. The fixture builds a
 * proof that holds at the start, and its tests then spoil one part of it. The record tests touch
 * no files: they convert a value to JSON, edit its keys and read it back.
 */
#include "TessaryProject/import/import_records.hpp"

#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

// Records the path as given, the path it resolves to and the stamp of this moment, so it has to be
// called before the change under test.
SourceCheck check_of(const std::filesystem::path& file) {
    return SourceCheck{file, resolvedPath(file).string(), source_stamp_of(file).value()};
}

const std::string kSelectedChanged =
    "The selected file changed while importing. Existing source timings were preserved.";
const std::string kRecordingChanged =
    "The linked recording changed while it was being inspected. Import the new recording separately; existing "
    "timings were preserved.";

TEST(SourceChecks, EveryKindOfChangeFailsWithItsSentence) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& link)> change;
        std::string code;
        std::string message;
    };
    // An empty code marks the one case that must still verify. The changes reach the file either
    // through the link or directly, which decides between the two sentences.
    const std::vector<Case> cases = {
        {"unchanged", [](auto&, auto&) {}, "", ""},
        {"link re-pointed",
         [&](auto&, auto& link) {
             // The selected path stays the same and the new target holds the same bytes; what
             // differs is the file the link resolves to, hence the sentence about the selection
             // and not the recording.
             std::filesystem::remove(link);
             std::filesystem::create_symlink(folder.write("other.mov", "movie"), link);
         },
         "changed_source", kSelectedChanged},
        {"identical copy",
         [](auto& file, auto&) {
             // Name and bytes end up as they were, yet the file is a new one. The expected failure
             // shows that equal content is not enough to pass.
             const std::string bytes = test_support::read_file(file);
             std::filesystem::remove(file);
             test_support::write_file(file, bytes);
         },
         "changed_source", kRecordingChanged},
        {"touched",
         [](auto& file, auto&) {
             // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
             // modification time to 12345 seconds after the epoch. The content is not touched.
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         "changed_source", kRecordingChanged},
        {"deleted", [](auto& file, auto&) { std::filesystem::remove(file); }, "changed_source", kSelectedChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have deleted the file or re-pointed the link, so both are made
        // afresh. Removing the link first is needed because create_symlink fails on an existing
        // name; remove deletes the link and not its target, and accepts a missing one.
        const auto file = folder.write("talk.mov", "movie");
        const auto link = folder.path() / "link.mov";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(file, link);
        const SourceCheck check = check_of(link);
        c.change(file, link);
        const auto verified = check.verify();
        if (c.code.empty()) {
            EXPECT_TRUE(verified);
        } else {
            // Stops the test here on an unexpected success, since there would be no error to read
            // below.
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().code, c.code);
            EXPECT_EQ(verified.error().message, c.message);
        }
    }
    // A deleted file selected directly (no link in between) is missing, not moved.
    const auto plain = folder.write("plain.mov", "movie");
    const SourceCheck check = check_of(plain);
    std::filesystem::remove(plain);
    EXPECT_EQ(check.verify().error().code, "missing_source");
}

TEST(SourceChecks, FirstFailureWinsAndEmptyListsPass) {
    TemporaryFolder folder;
    EXPECT_TRUE(verifySources(folder.path(), {}, {}));
    const auto stale = folder.write("a.mov", "a");
    const auto gone = folder.write("b.mov", "b");
    // Both checks are bound to fail, the first for changed content and the second for a missing
    // file. Getting the first one's sentence shows that list order decides.
    const std::vector<SourceCheck> checks = {check_of(stale), check_of(gone)};
    test_support::write_file(stale, "changed");
    std::filesystem::remove(gone);
    const auto verified = verifySources(folder.path(), checks, {});
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, kRecordingChanged);
}

// Gives each test a proof that holds: a selected file and a retained copy with equal bytes, a
// persisted import record, and companion bindings taken while neither file has an SRT beside it.
class OriginReuseProofTest : public ::testing::Test {
protected:
    OriginReuseProofTest() {
        std::filesystem::create_directory(m_folder.path() / ".tessary");
        m_selected = m_folder.write("talk.mov", "movie");
        m_retained = m_folder.write("assets/talk.mov", "movie");
        const ImportSourceRecord record{1,          "project-1", "asset-1",
                                        m_selected, "1",         source_stamp_of(m_selected).value()};
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(record.persist(m_folder.path()));
        // Read back instead of reusing the local record, because the proof also needs the stamp of
        // the stored receipt. The first value() unwraps the read, the second the record that may
        // be absent.
        const auto stamped = ImportSourceRecord::read(m_folder.path(), "project-1", "asset-1").value().value();
        m_proof = OriginReuseProof{stamped.record,
                                   stamped.receiptStamp,
                                   check_of(m_selected),
                                   check_of(m_retained),
                                   CompanionBinding::of(m_selected).value(),
                                   CompanionBinding::of(m_retained).value(),
                                   std::nullopt};
    }

    TemporaryFolder m_folder;
    std::filesystem::path m_selected;
    std::filesystem::path m_retained;
    OriginReuseProof m_proof;
};

TEST_F(OriginReuseProofTest, HoldsUntilACompanionComesOrTheReferencesDisagree) {
    ASSERT_TRUE(m_proof.verify(m_folder.path()));

    // A copy is spoiled so that m_proof stays valid for the companion step below.
    OriginReuseProof inconsistent = m_proof;
    inconsistent.record.source = m_folder.path() / "other.mov";
    const auto refused = inconsistent.verify(m_folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_operation");
    EXPECT_EQ(refused.error().message, "The original source proof has inconsistent file references.");

    // Neither recording is touched; a subtitle file appearing next to the retained copy is enough
    // to break the proof.
    m_folder.write("assets/talk.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    const auto companion = m_proof.verify(m_folder.path());
    ASSERT_FALSE(companion);
    EXPECT_EQ(companion.error().message,
              "An SRT companion changed while reusing this source. Existing sources and edits were preserved.");
}

TEST_F(OriginReuseProofTest, RoundTripsAsJsonAndNeedsItsRequiredKeys) {
    platform::JsonValue json = to_json(m_proof);
    EXPECT_EQ(origin_reuse_proof_from_json(json).value(), m_proof);
    // The same JSON was read successfully just before, so the failure can come only from the
    // erased key.
    json.as_object().erase("retainedCompanions");
    EXPECT_FALSE(origin_reuse_proof_from_json(json));
}

TEST(ImportRecords, OptionalFieldsAreLeftOutAndNullReadsAsAbsent) {
    const ImportStatus status{"asset-1", "queued", std::nullopt, std::nullopt, std::nullopt};
    const platform::JsonValue json = to_json(status);
    // The asset ID and the state remain; the three empty fields have no key at all.
    EXPECT_EQ(json.as_object().size(), 2u);
    platform::JsonValue withNull = json;
    withNull.as_object().emplace("attempt", platform::JsonValue());
    EXPECT_EQ(import_status_from_json(withNull).value(), status);

    // Asset ID, source and stamp are the values that are set, which gives the three keys counted
    // below. The path contains a space to show that it comes back unaltered.
    const ImportJob job{"asset-1", "/tmp/a b.mov", std::nullopt, {1, 2, 3, 4, 5, 6, 7}, {}, {}, {}, {}, {}, {}};
    platform::JsonValue jobJson = to_json(job);
    EXPECT_EQ(jobJson.as_object().size(), 3u);
    EXPECT_EQ(import_job_from_json(jobJson).value(), job);
    jobJson.as_object().erase("stamp");
    EXPECT_FALSE(import_job_from_json(jobJson));
    // One unreadable job fails the whole list instead of being skipped.
    EXPECT_FALSE(import_jobs_from_json(platform::JsonValue(platform::JsonValue::Array{jobJson})));
}

}  // namespace
}  // namespace tessary::project
