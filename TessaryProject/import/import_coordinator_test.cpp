#include "TessaryProject/import/import_coordinator.hpp"

#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/import/fallback_transcript_record.hpp"
#include "TessaryProject/import/import_attempt.hpp"
#include "TessaryProject/import/import_log.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"
#include "platform/json/json_value.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace tessary::project {
// Apart from the helpers of the store's other test files, with which it shares unity batches.
namespace import_coordinator_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TemporaryFolder;

// Tells whether the tests can run here: an unset variable gives nullopt, on which SetUp skips the
// test. A variable that is set but empty still counts as set and yields an empty path.
std::optional<fs::path> real_core() {
    const char* path = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    return path ? std::optional<fs::path>(path) : std::nullopt;
}

// Checks that `result` failed with `code`, and with `message` where the case names one.
template <class Outcome>
void expect_failure(const Outcome& result, const std::string& code, const std::optional<std::string>& message) {
    // Has to come first, because reading error() from a successful result is undefined. A fatal
    // failure leaves this helper alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to end
    // the test as well.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code);
    if (message) {
        EXPECT_EQ(result.error().message, *message);
    }
}

// The speech service's stand-in: one word per recognition, or the failure the test asks for.
class StandInSpeech final : public SpeechService {
public:
    // Goes through fixed steps: digest check, stages, the `during` callback, the call count, the
    // optional hold, and then the outcome. Cancellation is looked at before `failure`, and
    // `failure` before the transcript, so a cancelled recognition reports "cancelled" even when a
    // failure is set.
    Result<Recognition> recognize(const model::Asset& asset, const fs::path&, const std::string&,
                                  std::uint64_t generation, bool, const std::function<void(Stage)>& onStage,
                                  std::stop_token stop) override {
        // Makes the order of a job's steps testable: an asset that reaches recognition before its
        // digest is committed fails here instead of getting a transcript.
        if (!asset.contentHash)
            return std::unexpected(StoreError{"unidentified_source", "Identify the source before transcription."});
        for (Stage stage : stages) onStage(stage);
        // Runs on the thread that recognises, before the transcript exists, so an edit committed
        // here lands between the start of the recognition and the commit of its result.
        if (during) during();
        // Counted before the hold, so a non-zero count tells a waiting test that recognition has
        // begun. Failed and cancelled attempts count too: one job that fails three times leaves 3.
        ++calls;
        // Held until cancelled or released by clearing `block`.
        while (block && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The hold also ends when `block` is cleared, so the stop token is read again here to tell
        // a release from a cancellation.
        if (stop.stop_requested()) return std::unexpected(StoreError{"cancelled", "The operation was cancelled."});
        // The failure is copied, not used up, so every further attempt fails the same way until a
        // test resets it.
        if (failure) return std::unexpected(*failure);
        return Recognition{test_speech::one_word_transcript(asset, generation), 0, awaited};
    }
    // Does nothing, because a held recognition is ended through its stop token.
    void cancel() override {}
    bool defaultModelReady() const override { return ready; }

    // The atomic fields may be changed while a recognition is running, which the tests do with
    // `block` to release a held one.
    std::atomic<int> calls = 0;
    std::atomic<bool> block = false;
    std::atomic<bool> awaited = false;
    std::atomic<bool> ready = true;
    // This field, `during` and `failure` are plain objects read by the recognising thread, so set
    // them only before an import or after the queue has gone idle.
    std::vector<Stage> stages;
    std::function<void()> during;  // runs inside every recognition
    std::optional<StoreError> failure;
};

// Tests rewrite, touch and delete their media, so they work on copies in their own folder and
// leave the suite's originals as they were made. The order of the members matters too, since they
// are destroyed in reverse.
class ImportCoordinatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_media = new TemporaryFolder("tessary-import-media");
        // Each made once a run (run_tool), then copied: the agent's tests ask for a.mp4's command too.
        const auto make = [](const std::string& arguments, const char* name) {
            // The argument string is split at white space, so no single argument may contain a
            // space. The output path is appended as one element afterwards and may contain them.
            // With -y an existing output is overwritten without a question.
            std::vector<std::string> command{"ffmpeg", "-v", "error", "-y"};
            std::istringstream words(arguments);
            for (std::string word; words >> word;) command.push_back(word);
            command.push_back((s_media->path() / name).string());
            ASSERT_TRUE(media::testing::run_tool(command)) << arguments << " " << name;
        };
        // Both input strings end in a space because they are joined by plain concatenation. One
        // second at 10 frames a second and 64x48 pixels gives ten tiny frames, which keeps
        // encoding quick.
        const std::string video = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:duration=1 ";
        make(video + tone + "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest", "a.mp4");
        // Differs from a.mp4 by its title tag only, so the two have the same kind of tracks and
        // length but different bytes, and thus different digests.
        make(video + tone + "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -metadata title=b", "b.mp4");
        // The explicit maps take the video and both tones. Without them ffmpeg would pick a single
        // audio stream, and the refusal of several audio tracks could not be tested.
        make(video + tone + tone + "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest", "two.mp4");
        // Has no audio stream at all, for the cases where an overlay must not play sound and a
        // transcription job has no track.
        make(video + "-c:v libx264 -pix_fmt yuv420p", "silent.mp4");
        // 128x64 is the 2:1 shape of a full equirectangular picture, so the same file can be
        // imported both as a flat video and as a sphere.
        make("-f lavfi -i testsrc=size=128x64:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p", "sphere.mp4");
        // Two seconds instead of one, so putting it in the place of a.mp4's copy changes the media
        // itself and not just the bytes.
        make(
            "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
            "longer.mp4");
    }
    // The folder is held by a raw static pointer, so its life is tied to the suite and ends here,
    // after the last test has made its copies.
    static void TearDownTestSuite() { delete s_media; }

    void SetUp() override {
        m_core = real_core();
        // The skip returns from SetUp before a store is opened, and googletest then does not run
        // the test body, so no test sees a null store or coordinator.
        if (!m_core) GTEST_SKIP() << "no edit-core library built";
        // value() throws when the store cannot be opened, which googletest reports as a failed
        // test before anything dereferences the pointer.
        m_store = ProjectStoreActor::open(m_folder.path() / "Talk", true, "Talk", m_core).value();
        for (const char* name : {"a.mp4", "b.mp4", "two.mp4", "silent.mp4", "longer.mp4", "sphere.mp4"})
            fs::copy_file(s_media->path() / name, m_folder.path() / name);
        m_coordinator = std::make_unique<ImportCoordinator>(*m_store, m_speech, nullptr, [this](const ImportStatus& s) {
            std::scoped_lock lock(m_mutex);
            m_seen.push_back(s);
        });
    }

    fs::path file(const char* name) const { return m_folder.path() / name; }
    // Imports `files` into the main story with the speech stand-in holding its first recognition, which has begun
    // once this returns a planned import.
    Result<ImportSelectionResult> importHeldInRecognition(const std::vector<fs::path>& files,
                                                          const std::string& operation) {
        // Set before the import starts, because the worker may reach recognition before the import
        // call returns.
        m_speech.block = true;
        auto planned = m_coordinator->importFilesWithResult(files, ImportDestination::main(), operation, {});
        // A refused import starts no recognition, so waiting after one would never end. After a
        // successful one the worker stays held until the test clears `block` or cancels.
        if (planned)
            while (m_speech.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return planned;
    }
    fs::path project() const { return m_folder.path() / "Talk"; }
    // Gives the states in the order they were published, repeats included, copied under the lock.
    // An asset without a status gives an empty list, so callers that take back() must know that
    // one has been published.
    std::vector<std::string> statesOf(const std::string& assetID) {
        std::scoped_lock lock(m_mutex);
        std::vector<std::string> states;
        for (const ImportStatus& status : m_seen)
            if (status.assetID == assetID) states.push_back(status.state);
        return states;
    }
    // Registers a copy of `bytes` at `collected` (inside the project) as the collected recording of `origin`:
    // an asset with the digest of the copied bytes and an import identity record that names the origin.
    std::string collect(const fs::path& bytes, const std::string& collected, const fs::path& origin) {
        const fs::path copy = project() / collected;
        // Some cases collect into a subfolder such as assets/sub, which does not exist yet, and
        // copying a file does not create folders.
        fs::create_directories(copy.parent_path());
        fs::copy_file(bytes, copy, fs::copy_options::overwrite_existing);
        // The counter makes the asset id unique within a test, and the operation id is built from
        // it: the first call registers asset-collected-0 under collect-asset-collected-0.
        const std::string id = "asset-collected-" + std::to_string(m_collected++);
        model::Asset asset = media::MediaProbe().probe(copy.string(), id, false, std::nullopt).value().asset;
        // The probe was given the absolute path. The locator is replaced by the path relative to
        // the project, which is what marks the recording as one kept inside it.
        asset.locator = {"relative", collected};
        // The digest is that of the bytes as collected. Cases that overwrite the copy later leave
        // this digest behind, and that mismatch is what they test.
        asset.contentHash = platform::sha256_hex(read_file(bytes));
        // The request names the revision read here, so nothing else may commit before it is
        // applied. Callers therefore let the queue go idle first; a transcript committed in
        // between would move the revision on.
        const model::Project current = m_store->committedSnapshot().project;
        const platform::JsonValue request(platform::JsonValue::Object{
            {"projectId", current.id},
            {"expectedRevision", current.revision},
            {"operationId", "collect-" + id},
            {"commands", platform::JsonValue::Array{platform::JsonValue::Object{{"type", "register_asset"},
                                                                                {"asset", model::to_json(asset)}}}}});
        const auto applied =
            m_store->apply(platform::write_json(request, platform::JsonStyle::compact).value(), std::stop_token{});
        // The streamed text is evaluated only when the expectation fails, so error() is not read
        // from a successful result.
        EXPECT_TRUE(applied) << applied.error().log_line();
        // The stamp is taken from the origin and not from the copy: the record ties the collected
        // asset to the file it came from, in the state that file has now.
        EXPECT_TRUE(
            (ImportSourceRecord{1, current.id, id, origin, "2", source_stamp_of(origin).value()}.persist(project())));
        return id;
    }

    // Commits one edit command on the latest revision.
    void edit(platform::JsonValue command) {
        // Reads the latest revision and puts it into both the expected revision and the operation
        // id. Since a commit moves the revision on, the next edit gets a new id: after edit-4
        // comes edit-5 or later.
        const model::Project current = m_store->committedSnapshot().project;
        const platform::JsonValue request(
            platform::JsonValue::Object{{"projectId", current.id},
                                        {"expectedRevision", current.revision},
                                        {"operationId", "edit-" + std::to_string(current.revision)},
                                        {"commands", platform::JsonValue::Array{std::move(command)}}});
        const auto applied =
            m_store->apply(platform::write_json(request, platform::JsonStyle::compact).value(), std::stop_token{});
        EXPECT_TRUE(applied) << applied.error().log_line();
    }

    static std::string keyOf(const std::string& operation, int position, const fs::path& path) {
        // Rebuilds the key that asset, clip and occurrence ids end in, so a test can name them
        // beforehand. The NUL bytes keep the parts apart: without them "op-1" at position 0 and
        // "op-" at position 10 would give the same input. They are built with std::string(1, '\0')
        // because a "\0" literal would append nothing.
        return digest(operation + std::string(1, '\0') + std::to_string(position) + std::string(1, '\0') +
                      path.string());
    }

    static TemporaryFolder* s_media;
    // Declared ahead of the store and the coordinator, so it is destroyed after both and their
    // files stay in place while they shut down.
    TemporaryFolder m_folder;
    std::optional<fs::path> m_core;
    std::unique_ptr<ProjectStoreActor> m_store;
    StandInSpeech m_speech;
    // Guards m_seen, which the status callback writes and the tests read.
    std::mutex m_mutex;
    std::vector<ImportStatus> m_seen;
    int m_collected = 0;
    // Last, so it is destroyed first: its worker may still publish into m_seen until its destructor joins it.
    std::unique_ptr<ImportCoordinator> m_coordinator;
};

TemporaryFolder* ImportCoordinatorTest::s_media = nullptr;

// The plain path through an import: ids, their order, the identity records on disk, and then what
// the worker adds once the import call has returned.
TEST_F(ImportCoordinatorTest, TwoClipsAreAppendedIdentifiedAndTranscribed) {
    const auto result =
        m_coordinator->importFilesWithResult({file("a.mp4"), file("b.mp4")}, ImportDestination::main(), "op-1", {});
    ASSERT_TRUE(result) << result.error().log_line();
    const std::string a = "asset-" + keyOf("op-1", 0, file("a.mp4"));
    const std::string b = "asset-" + keyOf("op-1", 1, file("b.mp4"));
    EXPECT_EQ(result->importedAssetIDs, (std::vector<std::string>{a, b}));
    ASSERT_EQ(result->snapshot.project.main.size(), 2u);
    // Clip, occurrence and asset ids share one key and differ in their prefix. The key depends on
    // the operation, the position and the path alone, which is what lets a retry arrive at the
    // same ids.
    EXPECT_EQ(result->snapshot.project.main[0].id, "clip-" + keyOf("op-1", 0, file("a.mp4")));
    EXPECT_EQ(result->snapshot.project.main[1].occurrenceId, "occurrence-" + keyOf("op-1", 1, file("b.mp4")));

    struct stat folder {};
    // lstat does not follow links, so the check is on the folder itself. The mask keeps the
    // permission bits, and 0700 means access for the owner only.
    ASSERT_EQ(::lstat((project() / ".tessary/import-sources").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(project() / ".tessary/import-sources" / (digest(a) + ".json")));

    // Digests and transcripts are separate commits made after the import's own, so the result's
    // snapshot does not show them. A new snapshot has to be read once the queue is idle.
    m_coordinator->transcriptions().waitUntilIdle();
    EXPECT_EQ(statesOf(a), (std::vector<std::string>{"queued", "identifying", "transcribing", "complete"}));
    const model::Snapshot after = m_store->committedSnapshot();
    ASSERT_EQ(after.project.transcripts.size(), 2u);
    for (const model::Asset& asset : after.project.assets) {
        SCOPED_TRACE(asset.id);
        EXPECT_EQ(asset.contentHash, platform::sha256_hex(read_file(asset.id == a ? file("a.mp4") : file("b.mp4"))));
    }
}

TEST_F(ImportCoordinatorTest, AnOverlayPlaysSoundOnlyFromASourceWithSound) {
    // The same file imported twice gives two main clips, one as the parent for each of the two
    // cases below. A third case would need a third clip, or at() throws.
    ASSERT_TRUE(
        m_coordinator->importFilesWithResult({file("a.mp4"), file("a.mp4")}, ImportDestination::main(), "op-p", {}));
    struct Case {
        const char* file;
        bool playAudio;
    };
    const Case cases[] = {{"silent.mp4", false}, {"b.mp4", true}};
    std::size_t parent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string parentID = m_store->committedSnapshot().project.main.at(parent++).id;
        // The drop is half a second (1/2) into a parent that lasts one second, so it falls inside
        // the clip.
        const auto result = m_coordinator->importFilesWithResult(
            {file(c.file)}, ImportDestination::overlay(parentID, model::MediaTime::create(1, 2).value()),
            std::string("op-") + c.file, {});
        ASSERT_TRUE(result) << result.error().log_line();
        const model::Overlay& overlay = result->snapshot.project.overlays.back();
        EXPECT_EQ(overlay.parentId, parentID);
        EXPECT_TRUE(overlay.showVideo);
        EXPECT_EQ(overlay.playAudio, c.playAudio);
    }
}

TEST_F(ImportCoordinatorTest, FallbackTranscriptsAreRecordedForLaterUpgrade) {
    // Marks the recognition as made while the default model was still awaited. Such a transcript
    // is the kind whose id is kept for a later upgrade.
    m_speech.awaited = true;
    const auto result = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-6", {});
    ASSERT_TRUE(result);
    m_coordinator->transcriptions().waitUntilIdle();
    const model::Snapshot after = m_store->committedSnapshot();
    ASSERT_EQ(after.project.transcripts.size(), 1u);
    // Compares the whole file text, so the order of the keys, the absence of white space and the
    // version number are all part of what is fixed here.
    EXPECT_EQ(read_file(project() / ".tessary/speech-upgrades.json"),
              R"({"projectID":")" + after.project.id + R"(","transcriptIDs":[")" + after.project.transcripts[0].id +
                  R"("],"version":1})");
}

TEST_F(ImportCoordinatorTest, BadInputIsRefusedWithNothingWritten) {
    ASSERT_TRUE(m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-0", {}));
    // The worker's commits rewrite project.json, so the reference copy may be read only after they
    // are done. Otherwise a late digest or transcript would look like a trace of a refused import.
    m_coordinator->transcriptions().waitUntilIdle();
    const std::string before = read_file(project() / "project.json");
    // Counts the identity records as well, because they are written before the commit: a refusal
    // that came too late could leave one behind while project.json stays the same.
    const auto records = [&] {
        return std::distance(fs::directory_iterator(project() / ".tessary/import-sources"), fs::directory_iterator{});
    };
    const auto recordsBefore = records();
    const std::string parent = m_store->committedSnapshot().project.main.at(0).id;
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        ImportDestination destination;
        std::string code;
    };
    // The limits are hit from just outside: 129 files is one over the 128 allowed, and a drop at 9
    // seconds lies beyond a one-second clip. For the index, two files inserted at the largest
    // 64-bit value minus one would end one past that largest value.
    const std::vector<Case> cases = {
        {"no file", {}, ImportDestination::main(), "invalid_import"},
        {"129 files", std::vector<fs::path>(129, file("a.mp4")), ImportDestination::main(), "invalid_import"},
        {"two audio tracks", {file("two.mp4")}, ImportDestination::main(), "multiple_audio_tracks"},
        {"drop outside the clip",
         {file("b.mp4")},
         ImportDestination::overlay(parent, model::MediaTime::create(9, 1).value()),
         "invalid_overlay_drop"},
        {"two files in one drop",
         {file("b.mp4"), file("b.mp4")},
         ImportDestination::overlay(parent, {}),
         "invalid_overlay_drop"},
        {"index past the range",
         {file("b.mp4"), file("b.mp4")},
         ImportDestination::main(std::numeric_limits<std::int64_t>::max() - 1),
         "invalid_import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one operation id. That causes no conflict, because without an expected
        // revision no plan is kept under the id.
        const auto result = m_coordinator->importFilesWithResult(c.files, c.destination, "op-bad", {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(read_file(project() / "project.json"), before);
        EXPECT_EQ(records(), recordsBefore);
    }

    // One file of several refused: the refusal names it and says what to do, however the import is asked for.
    test_support::write_file(file("notes.txt"), "not a movie");
    struct Named {
        const char* name;
        fs::path refused;
        std::string code, message;
    };
    const Named named[] = {
        {"a file that is not there", file("gone.mp4"), "missing_source",
         "The linked recording is not an accessible regular file. Check that the file is there and that you may read "
         "it, then import it again."},
        {"a file that is no movie", file("notes.txt"), "unsupported_format",
         "Import MOV/MP4 video or a JPEG, PNG, or HEIC image."},
        {"a folder", project(), "missing_source",
         "The linked recording is not an accessible regular file. Check that the file is there and that you may read "
         "it, then import it again."},
    };
    for (const Named& c : named) {
        SCOPED_TRACE(c.name);
        // The good file comes first, so the error must name the second one, and the good file must
        // not be imported on its own.
        const std::vector<fs::path> files{file("b.mp4"), c.refused};
        // Runs each case through both ways in, the direct call and import_files_once, since
        // callers of either are shown the same code, message and file.
        for (const bool once : {false, true}) {
            const auto result =
                once ? import_files_once(*m_coordinator, *m_store, files, ImportDestination::main())
                     : m_coordinator->importFilesWithResult(files, ImportDestination::main(), "op-named", {});
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, c.code);
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(result.error().file, c.refused.lexically_normal().string());
        }
        EXPECT_EQ(read_file(project() / "project.json"), before);
    }
}

TEST_F(ImportCoordinatorTest, SourceChangedBeforeTheCommitIsRefused) {
    const std::string before = read_file(project() / "project.json");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The first two cases leave the content as it was: one moves the modification time, the other
    // puts a new file with the same bytes in its place. The third leaves a.mp4 alone and changes
    // what the link leads to. All must be refused, so equal bytes are not enough at this point.
    const std::vector<Case> cases = {
        {"touched",
         [&] {
             // UTIME_OMIT leaves the access time as it is, and only the modification time changes,
             // to 12345 seconds after the epoch.
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ::utimensat(AT_FDCWD, file("a.mp4").c_str(), times, 0);
         }},
        {"identical copy",
         [&] {
             const std::string bytes = read_file(file("a.mp4"));
             fs::remove(file("a.mp4"));
             test_support::write_file(file("a.mp4"), bytes);
         }},
        {"link re-pointed",
         [&] {
             fs::remove(file("link.mp4"));
             fs::create_symlink(file("b.mp4"), file("link.mp4"));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, so the first round passes too. The link
        // is made anew for each round because the last case points it elsewhere.
        fs::remove(file("link.mp4"));
        fs::create_symlink(file("a.mp4"), file("link.mp4"));
        bool changed = false;
        m_coordinator->setBeforeSourceCommit([&]() -> Result<void> {
            // The exchange lets the change happen on the first call alone, so the files hold still
            // should the hook be called again during the same import.
            if (!std::exchange(changed, true)) c.change();
            return {};
        });
        const auto result = m_coordinator->importFilesWithResult({file("link.mp4")}, ImportDestination::main(),
                                                                 "op-changed-" + std::to_string(round++), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "changed_source");
        // The error names the link the caller passed, not the file it leads to.
        EXPECT_EQ(result.error().file, file("link.mp4").string());
        EXPECT_EQ(read_file(project() / "project.json"), before);
    }
}

TEST_F(ImportCoordinatorTest, PreparedImportResumesUnderItsOperationIdOnce) {
    // Passing this revision is what makes the coordinator keep its plan under the operation id.
    // The later calls repeat the same value on purpose, even after the project has moved past it.
    const std::uint64_t revision = m_store->committedSnapshot().project.revision;
    // Stops the import once it is planned but not yet committed, which leaves the stored plan
    // behind as an interrupted run would.
    m_coordinator->setBeforeSourceCommit([]() -> Result<void> {
        return std::unexpected(StoreError{"interrupted", "The commit was interrupted."});
    });
    const auto first =
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-2", revision);
    ASSERT_FALSE(first);
    EXPECT_EQ(m_store->committedSnapshot().project.revision, revision);

    m_coordinator->setBeforeSourceCommit(nullptr);
    const auto second =
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-2", revision);
    ASSERT_TRUE(second) << second.error().log_line();
    EXPECT_EQ(second->importedAssetIDs, (std::vector<std::string>{"asset-" + keyOf("op-2", 0, file("a.mp4"))}));
    const std::uint64_t committed = second->snapshot.project.revision;
    // The whole import is one commit, so a project at revision n is at n + 1 afterwards.
    EXPECT_EQ(committed, revision + 1);

    // The expected revision is out of date by now, yet the call succeeds: the id is known as done,
    // so the earlier outcome is returned and the main sequence still holds one clip.
    const auto again =
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-2", revision);
    ASSERT_TRUE(again) << again.error().log_line();
    EXPECT_EQ(again->snapshot.project.main.size(), 1u);

    // The same id with another file cannot mean the stored plan, so it is refused instead of
    // committing either of the two.
    const auto other =
        m_coordinator->importFilesWithResult({file("b.mp4")}, ImportDestination::main(), "op-2", revision);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, "operation_conflict");
}

// A library import, resumed after an interrupted commit, records its members like a fresh one; a library that
// cannot record them fails the call, leaves the commit, and queues nothing.
TEST_F(ImportCoordinatorTest, LibraryImportsRecordTheirMembersOrFail) {
    const std::uint64_t revision = m_store->committedSnapshot().project.revision;
    m_coordinator->setBeforeSourceCommit([]() -> Result<void> {
        return std::unexpected(StoreError{"interrupted", "The commit was interrupted."});
    });
    ASSERT_FALSE(
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::library(), "op-l1", revision));
    m_coordinator->setBeforeSourceCommit(nullptr);
    // The members are recorded after the commit, so a resumed import has to go through that step
    // as well, or its asset would be in the project but not in the library.
    const auto resumed =
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::library(), "op-l1", revision);
    ASSERT_TRUE(resumed) << resumed.error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    const std::string projectID = resumed->snapshot.project.id;
    EXPECT_EQ(m_coordinator->libraryCatalog().read(projectID)->assetIDs,
              (std::set<std::string>{resumed->importedAssetIDs.at(0)}));
    EXPECT_EQ(statesOf(resumed->importedAssetIDs.at(0)).back(), "complete");

    // Opened without O_CREAT, so the lock file must already be there, left by the library import
    // above.
    const int lock = ::open((project() / ".tessary" / "library.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // An flock belongs to the open file description, so a lock taken through this descriptor also
    // shuts out the coordinator, although it runs in the same process.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto busy = m_coordinator->importFilesWithResult({file("b.mp4")}, ImportDestination::library(), "op-l2", {});
    ::close(lock);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "project_busy");
    const model::Project project = m_store->committedSnapshot().project;
    // The asset count shows that the commit stands although the call failed. The missing statuses
    // show the order of the steps: members are recorded before any job is given a status and
    // queued.
    ASSERT_EQ(project.assets.size(), 2u);
    EXPECT_TRUE(statesOf(project.assets[1].id).empty());
}

TEST_F(ImportCoordinatorTest, TheOriginalOfACollectedRecordingReusesIt) {
    // The outcome is one of three: `reused` places the collected asset again, `added` registers
    // the original as a new asset, and `refused` changes nothing.
    struct Case {
        const char* name;
        const char* collectedFrom;  // the bytes collected
        const char* collectedPath;
        std::function<void(const fs::path& original, const fs::path& collected)> change;
        enum { reused, added, refused } outcome;
    };
    const auto companion = [](const fs::path& media, const std::string& text) {
        test_support::write_file(companion_path(media, "srt"), text);
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    // Reuse needs equal bytes, equal companions and a copy of its own kind of place; falling short
    // leads to `added`. In the third case the bytes collected are b.mp4's while the original is a
    // copy of a.mp4, so the digests differ. A collected file that no longer has its registered
    // digest is refused instead.
    const std::vector<Case> cases = {
        {"unchanged", "a.mp4", "assets/c0.mp4", nothing, Case::reused},
        {"same companion", "a.mp4", "assets/c1.mp4",
         [&](const fs::path& o, const fs::path& c) {
             companion(o, "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
             companion(c, "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
         },
         Case::reused},
        {"original changed since collection", "b.mp4", "assets/c2.mp4", nothing, Case::added},
        {"companion only beside the original", "a.mp4", "assets/c3.mp4",
         [&](const fs::path& o, const fs::path&) { companion(o, "x"); }, Case::added},
        {"other companion", "a.mp4", "assets/c4.mp4",
         [&](const fs::path& o, const fs::path& c) {
             companion(o, "x");
             companion(c, "y");
         },
         Case::added},
        {"companion over 256 KiB", "a.mp4", "assets/c5.mp4",
         [&](const fs::path& o, const fs::path& c) {
             // 256 KiB is 262,144 bytes, so this companion is one byte over. Both sides get the
             // same text, which shows that the size alone rules out the reuse.
             companion(o, std::string(262'145, 'x'));
             companion(c, std::string(262'145, 'x'));
         },
         Case::added},
        {"collected in a subfolder", "a.mp4", "assets/sub/c6.mp4", nothing, Case::added},
        {"collected bytes changed", "a.mp4", "assets/c7.mp4",
         [&](const fs::path&, const fs::path& c) {
             // Overwrites the copy after its digest was registered, so the project's own file is
             // now the one that does not match.
             fs::copy_file(file("b.mp4"), c, fs::copy_options::overwrite_existing);
         },
         Case::refused},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path original = m_folder.path() / ("original-" + std::to_string(round) + ".mp4");
        // A new path for each round, so the identity records of earlier rounds name other origins
        // and cannot match this one.
        fs::copy_file(file("a.mp4"), original);
        // Has to run before the case's change, so that the digest and the stamp describe the state
        // at collection and the change comes after it.
        const std::string collected = collect(file(c.collectedFrom), c.collectedPath, original);
        c.change(original, project() / c.collectedPath);
        const std::string before = read_file(project() / "project.json");
        const auto assetsBefore = m_store->committedSnapshot().project.assets.size();
        // A reuse is done twice under two operation ids, to show that a recording already placed
        // through reuse can be reused again. The other outcomes run once.
        for (int time = 0; time < (c.outcome == Case::reused ? 2 : 1); ++time) {
            const std::string operation = "op-origin-" + std::to_string(round) + "-" + std::to_string(time);
            const auto result =
                m_coordinator->importFilesWithResult({original}, ImportDestination::main(), operation, {});
            if (c.outcome == Case::refused) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().code, "changed_source");
                EXPECT_EQ(result.error().message,
                          "The collected recording changed. Restore its original bytes before reusing this source.");
                EXPECT_EQ(read_file(project() / "project.json"), before);
                continue;
            }
            ASSERT_TRUE(result) << result.error().log_line();
            const std::string expected =
                c.outcome == Case::reused ? collected : "asset-" + keyOf(operation, 0, original);
            EXPECT_EQ(result->importedAssetIDs, std::vector<std::string>{expected});
            EXPECT_EQ(result->snapshot.project.main.back().assetId, expected);
            // Only an added original raises the number of assets. Reuse adds a clip to the main
            // sequence but leaves the assets as they were.
            EXPECT_EQ(result->snapshot.project.assets.size(), assetsBefore + (c.outcome == Case::added ? 1 : 0));
            m_coordinator->transcriptions().waitUntilIdle();
        }
        // The next round registers its asset at the exact revision it reads, so no commit of the
        // worker's may still be on its way.
        m_coordinator->transcriptions().waitUntilIdle();
        ++round;
    }
}

TEST_F(ImportCoordinatorTest, APreparedOriginReuseIsProvenAgainWhenResumed) {
    struct Case {
        const char* name;
        bool editCompanion;
    };
    const std::vector<Case> cases = {{"unchanged", false}, {"companion edited after planning", true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path original = m_folder.path() / ("kept-" + std::to_string(round) + ".mp4");
        const std::string name = "assets/kept-" + std::to_string(round) + ".mp4";
        fs::copy_file(file("a.mp4"), original);
        const std::string collected = collect(original, name, original);
        // Both companions hold the same text at first, so the plan that gets stored is one that
        // reuses the collected recording.
        test_support::write_file(companion_path(original, "srt"), "x");
        test_support::write_file(companion_path(project() / name, "srt"), "x");
        // Read after collect, which commits too. An earlier value would be out of date before the
        // import starts.
        const std::uint64_t revision = m_store->committedSnapshot().project.revision;
        const std::string operation = "op-kept-" + std::to_string(round++);
        m_coordinator->setBeforeSourceCommit([]() -> Result<void> {
            return std::unexpected(StoreError{"interrupted", "The commit was interrupted."});
        });
        ASSERT_FALSE(m_coordinator->importFilesWithResult({original}, ImportDestination::main(), operation, revision));
        m_coordinator->setBeforeSourceCommit(nullptr);
        // Changed after the plan was stored but before it is resumed. The resumed import must
        // refuse: the plan is fixed to the reuse, so it may not turn into an import that adds a
        // new asset.
        if (c.editCompanion) test_support::write_file(companion_path(project() / name, "srt"), "y");
        const std::string before = read_file(project() / "project.json");
        const auto resumed =
            m_coordinator->importFilesWithResult({original}, ImportDestination::main(), operation, revision);
        if (c.editCompanion) {
            ASSERT_FALSE(resumed);
            EXPECT_EQ(resumed.error().code, "changed_source");
            EXPECT_EQ(read_file(project() / "project.json"), before);
        } else {
            ASSERT_TRUE(resumed) << resumed.error().log_line();
            EXPECT_EQ(resumed->snapshot.project.main.back().assetId, collected);
        }
        m_coordinator->transcriptions().waitUntilIdle();
    }
}

TEST_F(ImportCoordinatorTest, FallbackTranscriptsStayRecordedWhileTheFallbackModelIsUnknown) {
    m_speech.awaited = true;
    ASSERT_TRUE(m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-9", {}));
    m_coordinator->transcriptions().waitUntilIdle();
    m_speech.awaited = false;
    const std::string before = read_file(project() / ".tessary/speech-upgrades.json");
    ASSERT_TRUE(m_coordinator->reconcile());
    m_coordinator->transcriptions().waitUntilIdle();
    EXPECT_EQ(read_file(project() / ".tessary/speech-upgrades.json"), before);
    EXPECT_EQ(m_store->committedSnapshot().project.transcripts.size(), 1u);
}

TEST_F(ImportCoordinatorTest, UneditedFallbackTranscriptsAreReplacedOnceTheDefaultModelIsReady) {
    // Needed for any case to get as far as an upgrade: the test before this one leaves the
    // identity unset, and there the record stays untouched.
    m_coordinator->transcriptions().setFallbackModelIdentity("stand-in");
    using platform::JsonValue;
    struct Case {
        const char* name;
        std::function<void(const model::MainSegment&)> change;
        bool ready;
        std::optional<StoreError> failure;
        bool replaced;
        bool stillRecorded;
    };
    const auto nothing = [](const model::MainSegment&) {};
    // Every case that leaves the id recorded comes last: later look-ups would try it again.
    const std::vector<Case> cases = {
        {"untouched", nothing, true, std::nullopt, true, false},
        {"corrected",
         [&](const model::MainSegment& clip) {
             edit(JsonValue::Object{{"type", "correct_words"},
                                    {"occurrenceId", clip.occurrenceId},
                                    {"atomIds", JsonValue::Array{"w1"}},
                                    {"text", "Hi"}});
         },
         true, std::nullopt, false, false},
        {"trimmed",
         [&](const model::MainSegment& clip) {
             // Cuts the one-second clip down to 0 to 4/5 of a second. The words stay as they are,
             // so this shows that trimming counts as an edit too.
             edit(JsonValue::Object{
                 {"type", "trim"},
                 {"segmentId", clip.id},
                 {"source", JsonValue::Object{{"start", model::to_json(model::MediaTime::zero)},
                                              {"end", model::to_json(model::MediaTime::create(4, 5).value())}}}});
         },
         true, std::nullopt, false, false},
        {"corrected while recognising", nothing, true, std::nullopt, false, false},
        {"default engine unavailable", nothing, true,
         StoreError{"speech_model_unavailable", "The speech model is not available."}, false, false},
        {"default model not ready", nothing, false, std::nullopt, false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of its own gives each case its own asset, so the transcripts of earlier rounds do
        // not get into the generation check below.
        const fs::path source = m_folder.path() / ("fallback-" + std::to_string(round) + ".mp4");
        fs::copy_file(file("a.mp4"), source);
        // Puts back what the previous round changed, because the import at the start of a case
        // must always end with a fallback transcript.
        m_speech.awaited = true;
        m_speech.failure.reset();
        const auto imported = m_coordinator->importFilesWithResult({source}, ImportDestination::main(),
                                                                   "op-up-" + std::to_string(round++), {});
        ASSERT_TRUE(imported) << imported.error().log_line();
        m_coordinator->transcriptions().waitUntilIdle();
        const std::string asset = imported->importedAssetIDs.at(0);
        // A copy that lives until the end of the round. `fallback` points into it, so it stays
        // valid while later commits change the project.
        const model::Project placed = m_store->committedSnapshot().project;
        const auto fallback = std::find_if(placed.transcripts.begin(), placed.transcripts.end(),
                                           [&](const model::Transcript& t) { return t.assetId == asset; });
        ASSERT_NE(fallback, placed.transcripts.end());
        c.change(placed.main.back());

        // These are changed only while the queue is idle, as `failure` is not protected against a
        // running recognition.
        m_speech.awaited = false;
        m_speech.ready = c.ready;
        m_speech.failure = c.failure;
        // Commits the correction from inside the recognition, after the upgrade was judged
        // possible and before its result can be committed. The clip is captured by value, since
        // the callback outlives this statement.
        if (std::string_view(c.name) == "corrected while recognising")
            m_speech.during = [&, clip = placed.main.back()] {
                edit(JsonValue::Object{{"type", "correct_words"},
                                       {"occurrenceId", clip.occurrenceId},
                                       {"atomIds", JsonValue::Array{"w1"}},
                                       {"text", "Hi"}});
            };
        m_coordinator->upgradeFallbackTranscripts();
        m_coordinator->transcriptions().waitUntilIdle();
        // The callback refers to locals of this round, so it is cleared before they go, after the
        // queue has finished with it.
        m_speech.during = nullptr;

        const model::Project after = m_store->committedSnapshot().project;
        // A replacement does not overwrite the fallback but comes as the next generation: a
        // fallback of generation 1 is replaced by 2. The highest generation found therefore tells
        // whether the upgrade took place.
        std::uint64_t latest = 0;
        for (const model::Transcript& transcript : after.transcripts)
            if (transcript.assetId == asset) latest = std::max(latest, transcript.generation);
        EXPECT_EQ(latest, c.replaced ? fallback->generation + 1 : fallback->generation);
        const auto recorded = FallbackTranscriptRecord::read(after.id, project());
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->contains(fallback->id), c.stillRecorded);
        const auto statuses = m_coordinator->statuses();
        const auto status =
            std::find_if(statuses.begin(), statuses.end(), [&](const ImportStatus& s) { return s.assetID == asset; });
        ASSERT_NE(status, statuses.end());
        // Holds for the cases that end in a failure as well: the fallback is still there and
        // usable, so a missed upgrade must not show the asset as failed.
        EXPECT_EQ(status->state, "complete");
    }
}

// A fallback transcript whose import identity record no longer settles its file (here the record is gone) is
// upgraded from the file proven again by probing: the probe runs without the queue's lock, which proving takes.
TEST_F(ImportCoordinatorTest, AFallbackTranscriptWithoutItsImportRecordIsUpgradedFromTheProvenFile) {
    m_coordinator->transcriptions().setFallbackModelIdentity("stand-in");
    m_speech.awaited = true;
    const auto imported =
        m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-unrecorded", {});
    ASSERT_TRUE(imported) << imported.error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    const std::string asset = imported->importedAssetIDs.at(0);
    const model::Project placed = m_store->committedSnapshot().project;
    ASSERT_EQ(placed.transcripts.size(), 1u);
    const model::Transcript fallback = placed.transcripts[0];
    // Removes the quick way to prove the file. The asset already has its digest from the first
    // transcription, so the job can still be proven by probing.
    fs::remove_all(project() / ".tessary/import-sources");

    m_speech.awaited = false;
    m_speech.ready = true;
    m_coordinator->upgradeFallbackTranscripts();
    m_coordinator->transcriptions().waitUntilIdle();
    std::uint64_t latest = 0;
    for (const model::Transcript& transcript : m_store->committedSnapshot().project.transcripts)
        if (transcript.assetId == asset) latest = std::max(latest, transcript.generation);
    EXPECT_EQ(latest, fallback.generation + 1);
    const auto recorded = FallbackTranscriptRecord::read(placed.id, project());
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(recorded->contains(fallback.id));
}

TEST_F(ImportCoordinatorTest, SpeechStagesBecomeTheTranscribingMessage) {
    using Stage = SpeechService::Stage;
    // The five stages lead to four updates after the plain "transcribing" one, so a stage need not
    // publish a status. The fallback text survives a further stage and is gone by the last one.
    m_speech.stages = {Stage::preparingModel, Stage::usingFallback, Stage::recognizing, Stage::awaitingDefaultModel,
                       Stage::recognizing};
    const auto result = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-7", {});
    ASSERT_TRUE(result);
    m_coordinator->transcriptions().waitUntilIdle();
    const std::string fallback = "Using the basic speech model \u2014 the accurate model couldn\u2019t load.";
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    {
        std::scoped_lock lock(m_mutex);
        for (const ImportStatus& status : m_seen)
            if (status.assetID == result->importedAssetIDs.at(0)) seen.emplace_back(status.state, status.message);
    }
    using Seen = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(seen, (std::vector<Seen>{{"queued", std::nullopt},
                                       {"identifying", std::nullopt},
                                       {"transcribing", std::nullopt},
                                       {"transcribing", "Preparing speech model\u2026"},
                                       {"transcribing", fallback},
                                       {"transcribing", fallback},
                                       {"transcribing", std::nullopt},
                                       {"complete", std::nullopt}}));
    // The reason is cleaned before it goes into the brackets: the leading ". " and the trailing
    // full stop and line break are removed, which leaves "out of memory".
    EXPECT_EQ(TranscriptionQueue::fallbackSpeechMessage(". out of memory.\n"),
              "Using the basic speech model \u2014 the accurate model couldn\u2019t load (out of memory).");
}

TEST_F(ImportCoordinatorTest, HooksSeeTheImportAndTheJobAtTheirPoints) {
    const StoreError stop{"hook_failed", "The hook stopped the import."};
    const std::string before = read_file(project() / "project.json");
    struct Case {
        const char* name;
        ImportCoordinator::Hooks hooks;
    };
    // Both hooks run before the commit, so a failure from either reaches the caller unchanged and
    // project.json keeps its bytes.
    const std::vector<Case> cases = {
        {"after the probe", {[&]() -> Result<void> { return std::unexpected(stop); }, nullptr, nullptr}},
        {"after the membership read", {nullptr, [&]() -> Result<void> { return std::unexpected(stop); }, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_coordinator->setHooks(c.hooks);
        const auto result = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(),
                                                                 std::string("op-hook-") + c.name, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "hook_failed");
        EXPECT_EQ(read_file(project() / "project.json"), before);
    }

    // A cancellation just before the digest is committed leaves the asset unidentified.
    std::vector<std::string> identified;
    // Calls back into the coordinator from within the hook, so hooks have to run without holding a
    // lock that cancelAll takes.
    m_coordinator->setHooks({nullptr, nullptr, [&](const std::string& asset) {
                                 identified.push_back(asset);
                                 m_coordinator->cancelAll();
                             }});
    const auto result = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-8", {});
    ASSERT_TRUE(result) << result.error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    // The hook was reached once, for the one imported asset. The import itself had already
    // succeeded, because its commit comes before the job that identifies the file.
    EXPECT_EQ(identified, result->importedAssetIDs);
    EXPECT_FALSE(m_store->committedSnapshot().project.assets.at(0).contentHash);
    EXPECT_EQ(statesOf(identified.at(0)).back(), "cancelled");
}

TEST_F(ImportCoordinatorTest, RetryableFailuresRunThreeTimesThenFail) {
    m_speech.failure = StoreError{"speech_failed", "Transcription failed."};
    // Two waits stand for two retries, so a job runs three times in all. A millisecond each keeps
    // the test short.
    m_coordinator->transcriptions().setRetryWaitsOverride({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
    std::vector<std::string> lines;
    set_import_log_observer([&](std::string_view line) { lines.emplace_back(line); });
    const auto result = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-3", {});
    ASSERT_TRUE(result);
    m_coordinator->transcriptions().waitUntilIdle();
    // The observer refers to a local list, so it is taken away once the queue is idle and before
    // the list goes out of scope.
    set_import_log_observer(nullptr);
    EXPECT_EQ(m_speech.calls, 3);
    const auto statuses = m_coordinator->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, "failed");
    EXPECT_EQ(statuses[0].code, "speech_failed");
    // Attempts are numbered from 0, so the third and last one is 2.
    EXPECT_EQ(statuses[0].attempt, 2);
    EXPECT_FALSE(lines.empty());
}

TEST_F(ImportCoordinatorTest, CancelAllEndsTheRunningJobAndTheQueuedOnes) {
    // The first job is held inside its recognition and the second is still queued, so the one call
    // to cancelAll meets a job in both situations.
    ASSERT_TRUE(importHeldInRecognition({file("a.mp4"), file("b.mp4")}, "op-4"));
    m_coordinator->cancelAll();
    m_coordinator->transcriptions().waitUntilIdle();
    for (const ImportStatus& status : m_coordinator->statuses()) {
        SCOPED_TRACE(status.assetID);
        EXPECT_EQ(status.state, "cancelled");
    }
    // The queued job ended without ever reaching the speech service.
    EXPECT_EQ(m_speech.calls, 1);
}

// A transcription job is proven against the file before it is queued: by the import identity record while the
// asset has no digest, else by probing the file again.
TEST_F(ImportCoordinatorTest, TranscriptionJobsProveTheFileIsStillTheRegisteredOne) {
    const std::string projectID = m_store->committedSnapshot().project.id;
    const std::string changedWhileInspected =
        "The linked recording changed while it was being inspected. Import the new recording separately; existing "
        "timings were preserved.";
    const std::string noLongerMatches =
        "The linked source no longer matches the imported media. Import the changed file separately.";
    // Describes the file as it is at the time of the call. A case that rewrites the file
    // afterwards therefore holds an asset that no longer fits it.
    const auto asset_of = [&](const char* name, const std::string& id, bool hashed) {
        model::Asset asset = media::MediaProbe().probe(file(name).string(), id, false, std::nullopt).value().asset;
        asset.locator = {"external", file(name).string()};
        if (hashed) asset.contentHash = platform::sha256_hex(read_file(file(name)));
        return asset;
    };
    // The stamp is taken when the record is written, so any later change to the file can be told
    // from it.
    const auto record = [&](const std::string& id, const fs::path& source) {
        ASSERT_TRUE(
            (ImportSourceRecord{1, projectID, id, source, "2", source_stamp_of(source).value()}.persist(project())));
    };
    fs::create_symlink(file("a.mp4"), file("link.mp4"));
    fs::copy_file(file("a.mp4"), file("rewritten.mp4"));
    fs::copy_file(file("a.mp4"), file("grown.mp4"));

    struct Case {
        const char* name;
        // A function and not a finished asset, so the files are changed right before the case runs
        // and not while the table is built.
        std::function<model::Asset()> prepare;
        std::optional<std::string> code;
        std::optional<std::string> message;
        std::optional<std::string> trackID;
    };
    const std::vector<Case> cases = {
        {"no record", [&] { return asset_of("a.mp4", "asset-j1", false); }, "missing_import_identity", {}, {}},
        {"record of another file",
         [&] {
             record("asset-j2", file("b.mp4"));
             return asset_of("a.mp4", "asset-j2", false);
         },
         "missing_import_identity",
         {},
         {}},
        {"rewritten after import",
         [&] {
             // Three steps in this order: the record stamps the file, the file is rewritten, and
             // the asset then describes the new content. The asset fits the file, so the recorded
             // stamp is what gives the change away.
             record("asset-j3", file("rewritten.mp4"));
             test_support::write_file(file("rewritten.mp4"), read_file(file("b.mp4")));
             return asset_of("rewritten.mp4", "asset-j3", false);
         },
         "changed_source",
         changedWhileInspected,
         {}},
        {"through a link to the recorded file",
         [&] {
             record("asset-j4", file("a.mp4"));
             model::Asset asset = asset_of("a.mp4", "asset-j4", false);
             // The asset points to the link while the record names the file behind it. The job
             // must be accepted, so the two are matched by the file they lead to.
             asset.locator = {"external", file("link.mp4").string()};
             return asset;
         },
         {},
         {},
         "2"},
        {"digest, one audio track, renamed",
         [&] {
             model::Asset asset = asset_of("a.mp4", "asset-j5", true);
             // The name is not part of what a probe proves about the media, so changing it must
             // not make the source count as changed.
             asset.name = "Another name";
             return asset;
         },
         {},
         {},
         "2"},
        {"digest, no audio track", [&] { return asset_of("silent.mp4", "asset-j6", true); }, {}, {}, std::nullopt},
        {"digest, two audio tracks",
         [&] { return asset_of("two.mp4", "asset-j7", true); },
         "multiple_audio_tracks",
         "Choose a source with one speech track.",
         {}},
        {"digest, now longer",
         [&] {
             model::Asset asset = asset_of("grown.mp4", "asset-j8", true);
             test_support::write_file(file("grown.mp4"), read_file(file("longer.mp4")));
             return asset;
         },
         "changed_source",
         noLongerMatches,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const model::Asset asset = c.prepare();
        // Both settings must give the same outcome, and the value has to arrive in the job
        // unchanged.
        for (const std::optional<bool> verify : {std::optional<bool>(), std::optional<bool>(true)}) {
            const auto job = m_coordinator->transcriptionJob(asset, verify);
            if (c.code) {
                ASSERT_NO_FATAL_FAILURE(expect_failure(job, *c.code, c.message));
                continue;
            }
            ASSERT_TRUE(job) << job.error().log_line();
            EXPECT_EQ(job->assetID, asset.id);
            EXPECT_EQ(job->trackID, c.trackID);
            EXPECT_EQ(job->verifyIdentity, verify);
            // A job carries the stamp of the file as it was proven, which lets a later step notice
            // a change made since.
            EXPECT_EQ(job->stamp, source_stamp_of(job->source).value());
        }
    }
}

// Before a stored prepared import is committed, every file it relies on is proven again and the request is dry-run.
TEST_F(ImportCoordinatorTest, StoredPreparedImportsAreProvenAgainBeforeTheirCommit) {
    const auto first = m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-p0", {});
    ASSERT_TRUE(first) << first.error().log_line();
    // Lets the worker commit the digest first, so the snapshot shows an identified asset and its
    // revision stays current for the whole test.
    m_coordinator->transcriptions().waitUntilIdle();
    const model::Snapshot snapshot = m_store->committedSnapshot();
    const std::string placed = first->importedAssetIDs.at(0);
    ASSERT_TRUE(snapshot.project.assets.at(0).contentHash);

    // Probed but not registered: the request below would register it, and since the proof is a dry
    // run, the project stays as it is from case to case.
    model::Asset fresh =
        media::MediaProbe().probe(file("b.mp4").string(), "asset-p1", false, std::nullopt).value().asset;
    fresh.locator = {"external", file("b.mp4").string()};
    const auto request = [&](std::optional<platform::JsonValue> revision) {
        platform::JsonValue::Object object{
            {"projectId", snapshot.project.id},
            {"operationId", "op-p1"},
            {"commands", platform::JsonValue::Array{platform::JsonValue::Object{{"type", "register_asset"},
                                                                                {"asset", model::to_json(fresh)}}}}};
        // Adds the field only when a value is given, so a missing revision and one that is null
        // are two different requests.
        if (revision) object.emplace("expectedRevision", std::move(*revision));
        return platform::write_json(platform::JsonValue(std::move(object)), platform::JsonStyle::compact).value();
    };
    const std::string current = request(platform::JsonValue(snapshot.project.revision));
    const auto jobOf = [&](const fs::path& source, const std::string& id) {
        return ImportCoordinator::Job{id, source, "2", source_stamp_of(source).value(), {}, {}, {}, {}, {}, {}};
    };
    fs::copy_file(file("b.mp4"), file("moved-on.mp4"));
    ImportCoordinator::Job modified = jobOf(file("moved-on.mp4"), "asset-p2");
    // Comes after the job took its stamp, so the job describes a state of the file that is gone.
    test_support::write_file(file("moved-on.mp4"), read_file(file("a.mp4")));
    ImportCoordinator::Job placement = jobOf(file("b.mp4"), "asset-p3");
    // Claims that the source is already in the project, but asset-p3 is not, which is why this job
    // is refused although its file is unchanged.
    placement.reusesPlacementSource = true;
    ImportCoordinator::Job bound = jobOf(file("a.mp4"), "asset-p4");
    // Binds the job to the asset placed by the first import. Proving it takes three checks for one
    // job, where a plain new file takes one.
    bound.interpretationSourceID = placed;
    const std::string missingRevision = "The prepared import is missing its source revision.";

    struct Case {
        const char* name;
        std::string request;
        std::vector<ImportCoordinator::Job> jobs;
        std::optional<std::string> code;
        std::optional<std::string> message;
        std::size_t checks = 0;
    };
    // A request planned at another revision passes with no checks even though one of its files is
    // missing, so the files are not looked at in that case. With the current revision, two new
    // files give two checks.
    const std::vector<Case> cases = {
        {"no revision", request(std::nullopt), {}, "invalid_operation", missingRevision},
        {"null revision", request(platform::JsonValue()), {}, "invalid_operation", missingRevision},
        {"text revision", request(platform::JsonValue("3")), {}, "invalid_operation", missingRevision},
        {"an array", "[]", {}, "invalid_operation", missingRevision},
        {"planned at another revision, file gone",
         request(platform::JsonValue(snapshot.project.revision + 1)),
         {jobOf(file("b.mp4"), "asset-p1"),
          ImportCoordinator::Job{"asset-p9", file("gone.mp4"), {}, {}, {}, {}, {}, {}, {}, {}}},
         {},
         {},
         0},
        {"empty payload", current, {}, {}, {}, 0},
        {"new files", current, {jobOf(file("b.mp4"), "asset-p1"), jobOf(file("a.mp4"), "asset-p5")}, {}, {}, 2},
        {"file changed after planning", current, {modified}, "changed_source", {}},
        {"placement source gone",
         current,
         {placement},
         "missing_asset",
         "The prepared import source is no longer in this project."},
        {"bound to a placed asset", current, {bound}, {}, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the epoch the import began in. It is still 0 here because nothing
        // has been cancelled, so the cancelAll further down has to stay after this loop.
        const auto proven = m_coordinator->verifyPreparedImport(c.request, c.jobs, snapshot, 0);
        if (c.code) {
            ASSERT_NO_FATAL_FAILURE(expect_failure(proven, *c.code, c.message));
            continue;
        }
        ASSERT_TRUE(proven) << proven.error().log_line();
        EXPECT_EQ(proven->checks.size(), c.checks);
        EXPECT_TRUE(proven->proofs.empty());
        for (const SourceCheck& check : proven->checks) EXPECT_TRUE(check.verify());
    }

    // A caller stopped, or every import cancelled meanwhile, ends the proof at the next job.
    std::stop_source stopped;
    stopped.request_stop();
    const std::vector<ImportCoordinator::Job> one = {jobOf(file("b.mp4"), "asset-p1")};
    EXPECT_EQ(m_coordinator->verifyPreparedImport(current, one, snapshot, 0, stopped.get_token()).error().code,
              "cancelled");
    // Moves the coordinator past epoch 0, so work that began in that epoch is refused even though
    // its own stop token was not used.
    m_coordinator->cancelAll();
    EXPECT_EQ(m_coordinator->verifyPreparedImport(current, one, snapshot, 0).error().code, "cancelled");
}

// A flat video of the project added to the library as a prepared sphere becomes a new asset of the same file,
// bound to the flat one; other files of the same path and other media are still refused.
TEST_F(ImportCoordinatorTest, AFlatVideoAddedToTheLibraryAsASphereBecomesANewAsset) {
    const auto flat =
        m_coordinator->importFilesWithResult({file("sphere.mp4")}, ImportDestination::main(), "op-s1", {});
    ASSERT_TRUE(flat) << flat.error().log_line();
    // The file is already in the project as a flat video. Asking for a sphere may not change that
    // asset, so a second one is made with the same locator and its own projection.
    const auto sphere = m_coordinator->importFilesWithResult(
        {file("sphere.mp4")}, ImportDestination::library("equirectangular"), "op-s2", {});
    ASSERT_TRUE(sphere) << sphere.error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    const model::Project project = m_store->committedSnapshot().project;
    ASSERT_EQ(project.assets.size(), 2u);
    EXPECT_EQ(project.assets[0].id, flat->importedAssetIDs.at(0));
    EXPECT_FALSE(project.assets[0].projection);
    EXPECT_EQ(project.assets[1].id, sphere->importedAssetIDs.at(0));
    EXPECT_EQ(project.assets[1].projection, "equirectangular");
    EXPECT_EQ(project.assets[1].locator, project.assets[0].locator);

    // Once the sphere is there it is the match; a flat video of other media at that path is not reinterpreted.
    const auto again = m_coordinator->importFilesWithResult({file("sphere.mp4")},
                                                            ImportDestination::library("equirectangular"), "op-s3", {});
    ASSERT_TRUE(again) << again.error().log_line();
    EXPECT_EQ(again->importedAssetIDs.at(0), sphere->importedAssetIDs.at(0));
    ASSERT_TRUE(m_coordinator->importFilesWithResult({file("a.mp4")}, ImportDestination::main(), "op-s4", {}));
    // Lets the first job finish with the real a.mp4 before it is overwritten, so the refusal below
    // comes from the second import and not from a disturbed transcription.
    m_coordinator->transcriptions().waitUntilIdle();
    test_support::write_file(file("a.mp4"), read_file(file("sphere.mp4")));
    const auto other = m_coordinator->importFilesWithResult({file("a.mp4")},
                                                            ImportDestination::library("equirectangular"), "op-s5", {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, "changed_source");
}

// A transcript committed by the worker while another import is being planned is background work: the import
// moves onto the new revision instead of failing as stale.
TEST_F(ImportCoordinatorTest, ATranscriptCommittedWhileAnImportIsPlannedDoesNotRefuseIt) {
    const auto first = importHeldInRecognition({file("a.mp4")}, "op-r1");
    ASSERT_TRUE(first) << first.error().log_line();
    const std::string a = first->importedAssetIDs.at(0);
    // Releases the held recognition after the probe and waits until its transcript is in. The
    // commit thus falls after the import has read its snapshot and before its own commit. back()
    // is safe, because the first import has already published statuses for this asset.
    m_coordinator->setHooks({[&]() -> Result<void> {
                                 m_speech.block = false;
                                 while (statesOf(a).back() != "complete")
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 return {};
                             },
                             nullptr, nullptr});
    const auto second = m_coordinator->importFilesWithResult({file("b.mp4")}, ImportDestination::main(), "op-r2", {});
    ASSERT_TRUE(second) << second.error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    const model::Project project = m_store->committedSnapshot().project;
    ASSERT_EQ(project.main.size(), 2u);
    EXPECT_EQ(project.main[1].assetId, second->importedAssetIDs.at(0));
    EXPECT_EQ(project.transcripts.size(), 2u);

    // An edit of the user's in the same window is not background work: the import is refused, nothing placed.
    m_coordinator->setHooks(
        {[&]() -> Result<void> {
             // A title is a small change that touches no clip, yet it is an edit of the user's, so
             // the plan may not be moved past it.
             edit(platform::JsonValue::Object{{"type", "set_asset_title"}, {"assetId", a}, {"title", "Renamed"}});
             return {};
         },
         nullptr, nullptr});
    // A new path, so the import cannot be matched to the asset already made from b.mp4.
    fs::copy_file(file("b.mp4"), file("c.mp4"));
    const auto third = m_coordinator->importFilesWithResult({file("c.mp4")}, ImportDestination::main(), "op-r3", {});
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().code, "stale_revision");
    EXPECT_EQ(m_store->committedSnapshot().project.main.size(), 2u);
}

// Whether some process waits for a lock on the file or folder with inode `inode` (a "->" line of /proc/locks).
bool lock_is_awaited(ino_t inode) {
    const std::string locks = read_file("/proc/locks");
    // An entry names its file as major:minor:inode followed by a space. The colon and the space
    // keep inode 123 from matching 1234 or 9123.
    const std::string suffix = ":" + std::to_string(inode) + " ";
    std::size_t start = 0;
    // Goes through the text line by line and moves past each line break. Both marks must be on the
    // same line, since a lock that is held is listed without the arrow.
    for (std::size_t end; (end = locks.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = locks.substr(start, end - start);
        if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) return true;
    }
    return false;
}

// import_files_once records the revision it plans at before it plans. A transcript committed while that record is
// written (a slow disk, a busy machine) is background work like any other: the plan is made against the project
// whose revision was recorded and moves onto the transcript at its commit, not refused as stale and made again.
TEST_F(ImportCoordinatorTest, ATranscriptCommittedWhileAnImportIsRecordedDoesNotMakeItStale) {
    const auto first = importHeldInRecognition({file("a.mp4")}, "op-w1");
    ASSERT_TRUE(first) << first.error().log_line();
    const std::string a = first->importedAssetIDs.at(0);

    std::vector<std::string> logged;
    std::mutex loggedMutex;
    // Log entries may arrive from the importing thread and the worker, hence the mutex. The
    // observer is declared after the list and the mutex, so it goes away before they do.
    const platform::ScopedLogObserver observer("transcription", [&](const platform::LogEntry& entry) {
        std::scoped_lock lock(loggedMutex);
        logged.emplace_back(entry.message);
    });
    // The record's folder is held, so the import waits there with its revision read.
    const fs::path records = project() / ".tessary" / "import-attempts";
    // Made by the test so that the lock can be taken before the import gets to the folder.
    fs::create_directories(records);
    const int folder = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    struct stat status {};
    // The inode is what tells this folder's entry from others in the lock list.
    ASSERT_EQ(::fstat(folder, &status), 0);
    std::optional<Result<ImportSelectionResult>> second;
    std::jthread importing(
        [&] { second = import_files_once(*m_coordinator, *m_store, {file("b.mp4")}, ImportDestination::main()); });
    while (!lock_is_awaited(status.st_ino)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Released only once the import is seen waiting for the folder. Its revision has been read by
    // then, so the transcript is committed after it, which is the order under test.
    m_speech.block = false;
    while (statesOf(a).back() != "complete") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::close(folder);
    // The result is written by the other thread, so it may be read only after the join.
    importing.join();

    ASSERT_TRUE(second && *second) << second->error().log_line();
    m_coordinator->transcriptions().waitUntilIdle();
    const model::Project project = m_store->committedSnapshot().project;
    ASSERT_EQ(project.main.size(), 2u);
    EXPECT_EQ(project.main[1].assetId, (*second)->importedAssetIDs.at(0));
    EXPECT_EQ(project.transcripts.size(), 2u);
    std::scoped_lock lock(loggedMutex);
    // Success alone would not be enough, since a plan refused as stale and made again would also
    // succeed. The log shows that this did not happen.
    for (const std::string& message : logged) EXPECT_EQ(message.find("stale_revision"), std::string::npos) << message;
}

TEST_F(ImportCoordinatorTest, ReconcileQueuesPlacedAssetsWithoutATranscript) {
    // Leaves a clip whose asset has no transcript: the import is committed, and its job is then
    // cancelled in mid-recognition.
    ASSERT_TRUE(importHeldInRecognition({file("a.mp4")}, "op-5"));
    m_coordinator->cancelAll();
    m_coordinator->transcriptions().waitUntilIdle();
    // Destroys the first coordinator, and with it the worker, before another one is put on the
    // same store. The new one knows of no job for the asset, so reconcile has to find it from the
    // project.
    m_coordinator.reset();
    m_speech.block = false;
    // Has no status callback, so the outcome is read from statuses() and not from the collected
    // list.
    m_coordinator = std::make_unique<ImportCoordinator>(*m_store, m_speech, nullptr, nullptr);
    ASSERT_TRUE(m_coordinator->reconcile());
    m_coordinator->transcriptions().waitUntilIdle();
    ASSERT_EQ(m_coordinator->statuses().size(), 1u);
    EXPECT_EQ(m_coordinator->statuses()[0].state, "complete");
}

// An import whose answer was lost (a full disk reported a failure, yet the commit went through when the project
// was next opened; or the program was killed) is found again by the next import of the same files: nothing is added
// twice. A record of an attempt that never committed and has gone stale starts afresh; an import answered in full
// leaves no record, so importing the same file again on purpose adds it again.
TEST_F(ImportCoordinatorTest, AnImportCutShortIsContinuedNotRepeated) {
    const std::vector<fs::path> files{file("a.mp4")};
    const auto destination = ImportDestination::main();
    const std::string key = ImportAttempt::key(m_store->committedSnapshot().project.id, files, destination).value();
    const std::uint64_t revision = m_store->committedSnapshot().project.revision;
    // The first attempt: its record kept, its commit done, its answer never given.
    const ImportAttempt first{"import-lost-answer", revision};
    ASSERT_TRUE(first.save(project(), key));
    // Commits under the recorded id by the direct call, which leaves the attempt's record in
    // place. That is the state after a commit whose answer was lost.
    auto committed = m_coordinator->importFilesWithResult(files, destination, first.operationID, revision);
    ASSERT_TRUE(committed) << committed.error().message;
    ASSERT_EQ(m_store->committedSnapshot().project.main.size(), 1u);

    // Finds the record by project, files and destination and repeats its operation id, so the
    // commit already made is returned and no second clip appears.
    auto retried = import_files_once(*m_coordinator, *m_store, files, destination);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(retried->importedAssetIDs, committed->importedAssetIDs);
    EXPECT_EQ(m_store->committedSnapshot().project.main.size(), 1u) << "added twice";
    // The record goes once the caller has an answer. Were it kept, the deliberate second import
    // below would be taken for another retry.
    EXPECT_EQ(ImportAttempt::find(project(), key).value(), std::nullopt);

    // On purpose, once answered: a second clip.
    auto again = import_files_once(*m_coordinator, *m_store, files, destination);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(m_store->committedSnapshot().project.main.size(), 2u);

    // A record of an attempt that never committed, planned before the project moved on.
    const std::vector<fs::path> other{file("b.mp4")};
    const std::string otherKey =
        ImportAttempt::key(m_store->committedSnapshot().project.id, other, destination).value();
    // Records the revision from the start of the test, which two commits of clips have since left
    // behind. No commit exists under this id, so it can be neither answered nor carried out, and a
    // new attempt has to take its place.
    ASSERT_TRUE((ImportAttempt{"import-never-ran", revision}.save(project(), otherKey)));
    auto fresh = import_files_once(*m_coordinator, *m_store, other, destination);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(m_store->committedSnapshot().project.main.size(), 3u);
    EXPECT_EQ(ImportAttempt::find(project(), otherKey).value(), std::nullopt);
}

}  // namespace
}  // namespace import_coordinator_test
}  // namespace tessary::project
