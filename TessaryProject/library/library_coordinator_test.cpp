// The library coordinator over a real project store and real media made by ffmpeg and sox: the background
// analysis of every source, its cache and the restore by a second coordinator, changes on disk, pausing,
// playback and stopping during a read that the test holds, and unsafe cache folders.
#include "TessaryProject/library/library_coordinator.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryMedia/source_metadata_reader.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
// Apart from the helpers of the store's other test files, with which it shares unity batches.
namespace library_coordinator_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TemporaryFolder;

constexpr auto kCap = std::chrono::seconds(120);  // a cap on waits for the worker, never a measure

const std::string kChangedSource =
    "The linked recording changed while it was being inspected. Import the new recording separately; existing "
    "timings were preserved.";

std::optional<fs::path> real_core() {
    const char* path = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    return path ? std::optional<fs::path>(path) : std::nullopt;
}

// Runs a program found on PATH (no shell) to its end; the test fails unless it exits with 0.
void run(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(media::testing::run_tool(arguments)) << arguments.front() << " " << arguments.back();
}

double seconds(model::MediaTime time) { return double(time.value()) / double(time.timescale()); }

// Holds a reader until opened or until its run is stopped, and tells the test when the reader got there.
class Gate {
public:
    // In the reader: false when the run was stopped while held.
    bool pass(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        return m_changed.wait(lock, stop, [&] { return m_open; });
    }
    void close() {
        std::scoped_lock lock(m_mutex);
        m_open = false;
        m_entered = 0;
    }
    void open() {
        std::scoped_lock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    [[nodiscard]] bool awaitEntered() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kCap, [&] { return m_entered > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = true;
    int m_entered = 0;
};

class LibraryCoordinatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_media = new TemporaryFolder("tessary-library-media");
        const fs::path media = s_media->path();
        // Sound: 1 s tone, 1 s silence, 1 s tone, 1 s silence (sox); picture: bars, then dark grey from 2 s.
        const auto at = [&](const char* name) { return (media / name).string(); };
        run({"sox", "-R", "-n", "-r", "48000", "-c", "1", at("half.wav"), "synth", "1", "sine", "440", "pad", "0",
             "1"});
        run({"sox", "-R", at("half.wav"), at("half.wav"), at("gaps.wav")});
        run({"ffmpeg",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "smptebars=s=320x180:r=25:d=2[a];color=c=0x202020:s=320x180:r=25:d=2[b];[a][b]concat=n=2:v=1:a=0",
             "-i",
             at("gaps.wav"),
             "-t",
             "4",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-b:a",
             "96k",
             at("talk.mp4")});
        run({"ffmpeg", "-v",      "error",     "-y",
             "-f",     "lavfi",   "-i",        "testsrc=size=64x48:rate=10:duration=1",
             "-f",     "lavfi",   "-i",        "sine=frequency=440:duration=1",
             "-c:v",   "libx264", "-pix_fmt",  "yuv420p",
             "-c:a",   "aac",     "-shortest", at("plain.mp4")});
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=32x24", "-frames:v", "1",
             at("still.png")});
        // Three two-second shots, red, green and blue, cut without a fade.
        ASSERT_TRUE(media::testing::makeColourShots(media / "colours.mp4", {"red", "lime", "blue"}, 2));
    }
    static void TearDownTestSuite() { delete s_media; }

    void SetUp() override {
        m_core = real_core();
        if (!m_core) GTEST_SKIP() << "no edit-core library built";
        m_store = ProjectStoreActor::open(project(), true, "Talk", m_core).value();
        m_catalog.emplace(project());
    }
    void TearDown() override {
        m_coordinator.reset();  // stopped before the store goes
    }

    fs::path project() const { return m_folder.path() / "Talk"; }
    fs::path file(const std::string& name) const { return m_folder.path() / name; }

    // Copies the made file in under `name` and registers it as an asset, with its content hash unless `hashed` is
    // false (a source not identified yet).
    model::Asset add(const std::string& made, const std::string& name, bool hashed = true) {
        fs::copy_file(s_media->path() / made, file(name), fs::copy_options::overwrite_existing);
        const std::string id = "asset-" + std::to_string(++m_assets);
        model::Asset asset = media::MediaProbe().probe(file(name).string(), id, true, std::nullopt).value().asset;
        asset.locator = {"external", file(name).string()};
        if (hashed) asset.contentHash = platform::sha256_hex(read_file(file(name)));
        const model::Project current = m_store->committedSnapshot().project;
        const platform::JsonValue request(platform::JsonValue::Object{
            {"projectId", current.id},
            {"expectedRevision", current.revision},
            {"operationId", "register-" + id},
            {"commands", platform::JsonValue::Array{platform::JsonValue::Object{{"type", "register_asset"},
                                                                                {"asset", model::to_json(asset)}}}}});
        const auto applied =
            m_store->apply(platform::write_json(request, platform::JsonStyle::compact).value(), std::stop_token{});
        EXPECT_TRUE(applied) << applied.error().log_line();
        return asset;
    }

    // The standard readers, counted, with the metadata read passing the gate and running `duringMetadata`.
    LibraryReaders counted(bool signalsToo) {
        LibraryReaders readers = LibraryReaders::standard();
        LibraryReaders wrapped;
        wrapped.verify = readers.verify;
        wrapped.readMetadata = [this, read = readers.readMetadata](const fs::path& path, std::stop_token stop) {
            {
                std::scoped_lock lock(m_seenMutex);
                m_metadataReads.push_back(path.filename().string());
            }
            if (m_duringMetadata) m_duringMetadata(path);
            if (!m_gate.pass(stop))
                return media::MediaResult<media::SourceMetadata>(std::unexpected(media::cancelled_error()));
            return read(path, stop);
        };
        if (signalsToo) {
            wrapped.readSilences = [this, read = readers.readSilences](const fs::path& path, model::MediaTime d,
                                                                       std::stop_token stop) {
                ++m_silenceReads;
                return read(path, d, stop);
            };
            wrapped.readShots = [this, read = readers.readShots](const fs::path& path, model::MediaTime d,
                                                                 std::stop_token stop) {
                ++m_shotReads;
                return read(path, d, stop);
            };
            wrapped.readPictures = [this, read = readers.readPictures](
                                       const fs::path& path, const std::vector<ShotSignal>& shots,
                                       const media::PictureEncoder& encoder, std::stop_token stop) {
                ++m_pictureReads;
                return read(path, shots, encoder, stop);
            };
        }
        return wrapped;
    }

    // Test towers whose scores are known (pictures: the mean of each colour plane; "green": pure green's
    // direction), as compiled models used in place.
    media::PictureEncoder::Files towers() const {
        media::PictureEncoder::Files files = media::testing::writeTestTowers(m_folder.path() / "towers");
        EXPECT_FALSE(files.tokenizer.empty());
        return files;
    }
    std::vector<float> textEmbedding(const media::PictureSearchModel& model, std::string_view text) const {
        auto encoder = model.encoder();
        EXPECT_TRUE(encoder && *encoder);
        if (!encoder || !*encoder) return {};
        return (*encoder)->embedText(text).value_or(std::vector<float>{});
    }

    std::unique_ptr<LibraryCoordinator> make(LibraryReaders readers,
                                             std::optional<media::PictureSearchModel> pictureModel = std::nullopt) {
        return std::make_unique<LibraryCoordinator>(
            *m_store, *m_catalog, std::move(pictureModel),
            [this](const std::vector<LibraryItem>& items) {
                std::scoped_lock lock(m_seenMutex);
                ++m_changes;
                m_lastItems = items;
            },
            std::move(readers));
    }

    void suspendDuringRead(bool pause, const std::string& suspendedState);

    std::string state(const model::Asset& asset) const {
        const auto found = m_coordinator->state(asset.id);
        return found ? found->state : "<none>";
    }
    std::vector<std::string> metadataReads() {
        std::scoped_lock lock(m_seenMutex);
        return m_metadataReads;
    }
    int changes() {
        std::scoped_lock lock(m_seenMutex);
        return m_changes;
    }

    static TemporaryFolder* s_media;
    TemporaryFolder m_folder{"tessary-library"};
    std::optional<fs::path> m_core;
    std::unique_ptr<ProjectStoreActor> m_store;
    std::optional<LibraryCatalog> m_catalog;
    int m_assets = 0;
    Gate m_gate;
    std::function<void(const fs::path&)> m_duringMetadata;
    std::mutex m_seenMutex;
    std::vector<std::string> m_metadataReads;
    std::atomic<int> m_silenceReads = 0;
    std::atomic<int> m_shotReads = 0;
    std::atomic<int> m_pictureReads = 0;
    int m_changes = 0;
    std::vector<LibraryItem> m_lastItems;
    std::unique_ptr<LibraryCoordinator> m_coordinator;
};

TemporaryFolder* LibraryCoordinatorTest::s_media = nullptr;

TEST_F(LibraryCoordinatorTest, AnalysesRealSourcesAndASecondCoordinatorRestoresThemWithoutReading) {
    const model::Asset talk = add("talk.mp4", "talk.mp4");
    const model::Asset still = add("still.png", "still.png");
    m_coordinator = make(counted(true));
    m_coordinator->reconcile();
    m_coordinator->wait();

    EXPECT_EQ(state(talk), "ready");
    EXPECT_EQ(state(still), "ready");
    EXPECT_EQ(m_silenceReads, 1);  // the still has no sound
    EXPECT_EQ(m_shotReads, 1);

    // The cache files in their exact form: compact, sorted keys, keyed by the library key.
    const fs::path folder = *m_coordinator->directory(talk);
    EXPECT_EQ(folder.filename().string(), libraryKey(talk, *talk.contentHash));
    const std::string analysis = read_file(folder / "analysis.json");
    EXPECT_TRUE(analysis.starts_with("{\"metadata\":{")) << analysis;
    EXPECT_NE(analysis.find("\"sourceHash\":\"" + *talk.contentHash + "\",\"sourceIdentity\":\"" +
                            folder.filename().string() + "\",\"version\":3}"),
              std::string::npos)
        << analysis;
    EXPECT_TRUE(read_file(folder / "audio.json").starts_with("{\"silences\":[{\"end\":{\"timescale\":"));
    EXPECT_TRUE(read_file(folder / "shots.json").starts_with("{\"shots\":[{\"quality\":{"));
    EXPECT_FALSE(fs::exists(*m_coordinator->directory(still) / "audio.json"));

    // Silences within one 20 ms window of the made gaps, shots on the made cut.
    const auto silences = m_coordinator->sourceSignals();
    ASSERT_TRUE(silences.contains(talk.id));
    const std::vector<model::TimeRange>& quiet = silences.at(talk.id);
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_NEAR(seconds(quiet[0].start), 1.0, 0.02);
    EXPECT_NEAR(seconds(quiet[0].end), 2.0, 0.02);
    EXPECT_NEAR(seconds(quiet[1].start), 3.0, 0.02);
    EXPECT_NEAR(seconds(quiet[1].end), 4.0, 0.02);
    const auto shots = m_coordinator->shotSignals();
    ASSERT_TRUE(shots.contains(talk.id));
    std::string found;
    for (const ShotSignal& shot : shots.at(talk.id))
        found += std::to_string(seconds(shot.range.start)) + "-" + std::to_string(seconds(shot.range.end)) + " ";
    ASSERT_EQ(shots.at(talk.id).size(), 2u) << found;
    EXPECT_NEAR(seconds(shots.at(talk.id)[1].range.start), 2.0, 0.25);
    EXPECT_EQ(SourceSignalsRegistry::shared().shots(libraryKey(talk, *talk.contentHash)), shots.at(talk.id));

    const auto rows = m_coordinator->items("");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].shotCount, 2);
    ASSERT_TRUE(rows[0].analysis.has_value());
    EXPECT_EQ(rows[1].shotCount, std::nullopt);
    m_coordinator->stop();

    // A second coordinator of the reopened project: everything from the cache, no reader, no second hash.
    const std::uint64_t hashes = media::MediaSourceValidation::cache().hashesComputed();
    m_silenceReads = 0;
    m_shotReads = 0;
    const std::size_t reads = metadataReads().size();
    m_coordinator = make(counted(true));
    EXPECT_EQ(m_coordinator->sourceSignals(), silences);
    EXPECT_EQ(m_coordinator->shotSignals(), shots);
    EXPECT_EQ(state(talk), "ready");
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(state(talk), "ready");
    EXPECT_EQ(state(still), "ready");
    EXPECT_EQ(m_coordinator->items(""), rows);
    EXPECT_EQ(metadataReads().size(), reads);
    EXPECT_EQ(m_silenceReads, 0);
    EXPECT_EQ(m_shotReads, 0);
    EXPECT_EQ(media::MediaSourceValidation::cache().hashesComputed(), hashes);
}

TEST_F(LibraryCoordinatorTest, FollowsFilesChangedOnDisk) {
    const model::Asset touched = add("plain.mp4", "touched.mp4");
    const model::Asset rewritten = add("plain.mp4", "rewritten.mp4");
    const model::Asset removed = add("plain.mp4", "removed.mp4");
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    for (const auto* asset : {&touched, &rewritten, &removed}) EXPECT_EQ(state(*asset), "ready");
    const std::size_t reads = metadataReads().size();

    // Touched (same bytes, new time): verified again, the cached details reused.
    const auto later = fs::last_write_time(file("touched.mp4")) + std::chrono::seconds(5);
    fs::last_write_time(file("touched.mp4"), later);
    { std::ofstream(file("rewritten.mp4"), std::ios::app) << "more"; }
    fs::remove(file("removed.mp4"));
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(state(touched), "ready");
    EXPECT_EQ(metadataReads().size(), reads);
    EXPECT_EQ(state(rewritten), "sourceChanged");
    EXPECT_EQ(m_coordinator->state(rewritten.id)->message,
              "A linked source changed. Relink the original file or import the changed recording as a new clip.");
    EXPECT_EQ(state(removed), "missing");
    EXPECT_EQ(m_coordinator->state(removed.id)->message, "The linked recording is not an accessible regular file.");

    // Failures stay while their file stays as it was; a retry queues the source first.
    m_coordinator->setPaused(true);
    m_coordinator->reconcile();
    EXPECT_EQ(state(rewritten), "sourceChanged");
    EXPECT_EQ(state(removed), "missing");
    EXPECT_TRUE(m_coordinator->pendingIdentification().empty());
    m_coordinator->retry(touched.id);  // settled and ready: queued again
    m_coordinator->retry(removed.id);
    EXPECT_EQ(m_coordinator->pendingIdentification(), (std::vector<std::string>{removed.id, touched.id}));
    EXPECT_EQ(state(removed), "queued");

    // A rewritten file whose failure was recorded with the old stamp is queued once the file changes again.
    fs::copy_file(s_media->path() / "plain.mp4", file("rewritten.mp4"), fs::copy_options::overwrite_existing);
    m_coordinator->reconcile();
    EXPECT_EQ(state(rewritten), "queued");
    m_coordinator->setPaused(false);
    m_coordinator->wait();
    EXPECT_EQ(state(rewritten), "ready");
    EXPECT_EQ(state(removed), "missing");
}

// Nobody reconciles here: the library's own watch notices a file rewritten in place, one removed and one put back,
// and tells its listener, while an untouched library stays quiet.
TEST_F(LibraryCoordinatorTest, TheWatchNoticesChangedMissingAndRestoredFilesByItself) {
    const model::Asset rewritten = add("plain.mp4", "rewritten.mp4");
    const model::Asset removed = add("plain.mp4", "removed.mp4");
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    ASSERT_EQ(state(rewritten), "ready");
    EXPECT_FALSE(m_coordinator->sourcesChanged());
    const auto waitFor = [&](const std::function<bool()>& done) {
        const auto cap = std::chrono::steady_clock::now() + kCap;
        while (!done() && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
        return done();
    };
    const int heard = changes();
    m_coordinator->watchSources(std::chrono::milliseconds(20));

    { std::ofstream(file("rewritten.mp4"), std::ios::app) << "more"; }
    fs::rename(file("removed.mp4"), file("kept-aside.mp4"));
    ASSERT_TRUE(waitFor([&] {
        m_coordinator->wait();
        return state(rewritten) == "sourceChanged" && state(removed) == "missing";
    }));
    EXPECT_GT(changes(), heard);
    std::vector<LibraryItem> told;
    {
        std::scoped_lock lock(m_seenMutex);
        told = m_lastItems;
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].state, "sourceChanged");
    EXPECT_EQ(told[1].state, "missing");

    // Put back as it was: ready again, without a call.
    fs::rename(file("kept-aside.mp4"), file("removed.mp4"));
    ASSERT_TRUE(waitFor([&] {
        m_coordinator->wait();
        return state(removed) == "ready";
    }));
    // Nothing more to notice: the watch reconciles no more.
    m_coordinator->wait();
    EXPECT_FALSE(m_coordinator->sourcesChanged());

    // A read of the rows that notices a change first (and drops the binding) still leaves it to the watch.
    m_coordinator->stop();
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    ASSERT_EQ(state(removed), "ready");
    { std::ofstream(file("removed.mp4"), std::ios::app) << "more"; }
    EXPECT_EQ(m_coordinator->items("")[1].state, "queued");
    m_coordinator->watchSources(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitFor([&] {
        m_coordinator->wait();
        return state(removed) == "sourceChanged";
    }));
    m_coordinator->stop();
}

TEST_F(LibraryCoordinatorTest, ACompanionAppearingDuringTheReadQueuesTheSourceAgainAtTheEnd) {
    const model::Asset first = add("plain.mp4", "first.mp4");
    const model::Asset second = add("plain.mp4", "second.mp4");
    bool written = false;
    m_duringMetadata = [&](const fs::path& path) {
        if (written || path.filename() != "first.mp4") return;
        written = true;
        test_support::write_file(file("first.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    };
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(metadataReads(), (std::vector<std::string>{"first.mp4", "second.mp4", "first.mp4"}));
    EXPECT_EQ(state(first), "ready");
    EXPECT_EQ(state(second), "ready");
    const auto rows = m_coordinator->items("");
    ASSERT_TRUE(rows[0].analysis && rows[0].analysis->metadataCompanionIdentity);
}

// Details cached under a companion identity of an earlier form of the stamp ("srt:device=…,readable=…" entries)
// are read again, not shown as the source's own: the identity no longer matches any stamp taken now.
TEST_F(LibraryCoordinatorTest, DetailsCachedWithAnOlderCompanionFormAreReadAgain) {
    const model::Asset talk = add("plain.mp4", "talk.mp4");
    test_support::write_file(file("talk.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    ASSERT_EQ(state(talk), "ready");
    const std::string current = companionIdentity(MetadataCompanionStamp::of(file("talk.mp4")).components);
    m_coordinator->stop();
    m_coordinator.reset();

    // The same record, rewritten as the older form of the stamp would have left it.
    struct stat status {};
    ASSERT_EQ(::lstat(file("talk.srt").c_str(), &status), 0);
    const std::string older = companionIdentity(
        {"metadata-companions-v1", file("talk.mp4").string(),
         "srt:device=" + std::to_string(status.st_dev) + ",inode=" + std::to_string(status.st_ino) +
             ",size=" + std::to_string(status.st_size) + ",mode=" + std::to_string(status.st_mode) +
             ",modified=" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
             ",changed=" + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) +
             ",readable=1",
         "SRT:error=2"});
    ASSERT_NE(older, current);
    const fs::path analysis =
        project() / ".tessary" / "cache" / "library" / libraryKey(talk, *talk.contentHash) / "analysis.json";
    std::string record = read_file(analysis);
    const std::size_t at = record.find(current);
    ASSERT_NE(at, std::string::npos) << record;
    record.replace(at, current.size(), older);
    test_support::write_file(analysis, record);

    const std::size_t reads = metadataReads().size();
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(metadataReads().size(), reads + 1) << "read again";
    EXPECT_EQ(state(talk), "ready");
    EXPECT_NE(read_file(analysis).find(current), std::string::npos);
}

// Holds the first source's read, suspends through pause or playback, then resumes: the source goes back first
// with `suspendedState` and both end ready.
void LibraryCoordinatorTest::suspendDuringRead(bool pause, const std::string& suspendedState) {
    const model::Asset held = add("plain.mp4", "held.mp4");
    const model::Asset other = add("still.png", "other.png");
    m_gate.close();
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    ASSERT_TRUE(m_gate.awaitEntered());
    EXPECT_EQ(state(held), "metadata");
    if (pause)
        m_coordinator->setPaused(true);
    else
        m_coordinator->setPlaybackActive(true);
    m_coordinator->wait();
    EXPECT_EQ(state(held), suspendedState);
    EXPECT_EQ(state(other), "queued");
    EXPECT_EQ(m_coordinator->pendingIdentification(), (std::vector<std::string>{held.id, other.id}));
    m_gate.open();
    if (pause)
        m_coordinator->setPaused(false);
    else
        m_coordinator->setPlaybackActive(false);
    m_coordinator->wait();
    EXPECT_EQ(state(held), "ready");
    EXPECT_EQ(state(other), "ready");
    EXPECT_EQ(metadataReads(), (std::vector<std::string>{"held.mp4", "held.mp4", "other.png"}));
}

TEST_F(LibraryCoordinatorTest, PauseDuringAReadPutsTheSourceBackFirstAsPaused) { suspendDuringRead(true, "paused"); }

TEST_F(LibraryCoordinatorTest, PlaybackDuringAReadPutsTheSourceBackFirstAsQueued) {
    suspendDuringRead(false, "queued");
}

TEST_F(LibraryCoordinatorTest, StopDuringAReadReturnsAndNothingIsToldAfterIt) {
    const model::Asset held = add("plain.mp4", "held.mp4");
    add("plain.mp4", "waiting.mp4");
    m_gate.close();
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    ASSERT_TRUE(m_gate.awaitEntered());
    m_coordinator->stop();  // the held read ends through its stop token
    const int told = changes();
    EXPECT_EQ(state(held), "metadata");
    EXPECT_TRUE(m_coordinator->pendingIdentification().empty());
    m_gate.open();
    m_coordinator->reconcile();
    m_coordinator->retry(held.id);
    m_coordinator->setPaused(true);
    m_coordinator->wait();
    EXPECT_EQ(changes(), told);
    EXPECT_EQ(state(held), "metadata");
}

// A waiter that is stopped lets go while the read is still held: the analysis is neither paused nor ended, and
// a later wait sees it through.
TEST_F(LibraryCoordinatorTest, AStoppedWaitReturnsWhileTheReadGoesOn) {
    const model::Asset held = add("plain.mp4", "held.mp4");
    m_gate.close();
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    ASSERT_TRUE(m_gate.awaitEntered());
    std::stop_source stop;
    std::optional<bool> finished;
    std::jthread waiter([&] { finished = m_coordinator->wait(stop.get_token()); });
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(finished, false);
    EXPECT_EQ(state(held), "metadata") << "the read still runs";
    EXPECT_FALSE(m_coordinator->isPaused());
    EXPECT_EQ(m_coordinator->wait(stop.get_token()), false) << "a stopped token gives up while work is left";

    m_gate.open();
    EXPECT_TRUE(m_coordinator->wait(std::stop_source().get_token()));
    EXPECT_EQ(state(held), "ready");
    EXPECT_TRUE(m_coordinator->wait(stop.get_token())) << "with no work left even a stopped token sees it done";
}

TEST_F(LibraryCoordinatorTest, ALinkedCacheFolderFailsTheSourceAndNothingIsWrittenThroughIt) {
    const model::Asset asset = add("plain.mp4", "plain.mp4");
    const fs::path elsewhere = m_folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(project() / ".tessary");
    fs::remove_all(project() / ".tessary" / "cache");
    fs::create_directory_symlink(elsewhere, project() / ".tessary" / "cache");
    m_coordinator = make(counted(false));
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(state(asset), "failed");
    EXPECT_EQ(m_coordinator->state(asset.id)->message, "The library index must remain inside this project.");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LibraryCoordinatorTest, RowsShowTheCatalogueFailureAndTheCorrectedTranscript) {
    const model::Asset asset = add("plain.mp4", "plain.mp4");
    m_coordinator = make(counted(false));
    auto rows = m_coordinator->items("");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "queued");  // a content hash, no analysis yet
    EXPECT_EQ(m_coordinator->items("plain"), rows);
    EXPECT_TRUE(m_coordinator->items("plain zebra").empty());

    test_support::write_file(project() / "library.json", "{not json");
    rows = m_coordinator->items("");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "failed");
    ASSERT_TRUE(rows[0].message.has_value());
    EXPECT_EQ(rows[0].asset, asset);
}

TEST_F(LibraryCoordinatorTest, ASourceWithoutContentHashIsIdentifyingAndNeverQueued) {
    const model::Asset bare = add("plain.mp4", "bare.mp4", false);
    m_coordinator = make(counted(false));
    EXPECT_EQ(m_coordinator->directory(bare), std::nullopt);
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(state(bare), "identifying");
    EXPECT_TRUE(m_coordinator->pendingIdentification().empty());
    m_coordinator->retry(bare.id);
    m_coordinator->wait();
    EXPECT_EQ(state(bare), "identifying");
    EXPECT_TRUE(metadataReads().empty());
    const auto rows = m_coordinator->items("");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "identifying");
    EXPECT_EQ(rows[0].analysis, std::nullopt);
    EXPECT_FALSE(fs::exists(project() / ".tessary" / "cache" / "library"));
}

}  // namespace
}  // namespace library_coordinator_test
}  // namespace tessary::project

namespace tessary::project {
namespace library_coordinator_test {
namespace {

TEST_F(LibraryCoordinatorTest, EmbedsThePicturesOfEveryShotAndAReopenedProjectDecodesNoFrameAgain) {
    const model::Asset colours = add("colours.mp4", "colours.mp4");
    const model::Asset talk = add("talk.mp4", "talk.mp4");
    const media::PictureSearchModel model = media::PictureSearchModel::fixed(towers(), "test-towers", 0, std::nullopt);
    m_coordinator = make(counted(true), model);
    m_coordinator->reconcile();
    m_coordinator->wait();

    // Shots found on the made cuts, and each shot's two one-second parts embedded.
    const auto shots = m_coordinator->shotSignals();
    ASSERT_TRUE(shots.contains(colours.id));
    ASSERT_EQ(shots.at(colours.id).size(), 3u);
    EXPECT_NEAR(seconds(shots.at(colours.id)[1].range.start), 2.0, 0.15);
    EXPECT_NEAR(seconds(shots.at(colours.id)[2].range.start), 4.0, 0.15);
    EXPECT_EQ(m_pictureReads, 2);  // the talk's bars and grey shots too
    EXPECT_EQ(m_coordinator->picturesRevision(), 2);
    const auto frames = m_coordinator->pictureFrames();
    ASSERT_TRUE(frames.contains(colours.id));
    EXPECT_EQ(frames.at(colours.id).size(), 6u);
    const std::string record = read_file(*m_coordinator->directory(colours) / "pictures.json");
    EXPECT_TRUE(record.starts_with("{\"dimension\":3,\"frames\":[{\"embedding\":\"")) << record;
    EXPECT_NE(record.find("\"model\":\"test-towers\",\"shotsDigest\":\""), std::string::npos) << record;

    // "green" finds the green shot's parts first, at about 1; red and blue lie at -1/3.
    const std::vector<float> green = textEmbedding(model, "green");
    const LibraryCoordinator::PictureSearch found = m_coordinator->searchPictures(green, 10, 0.5f);
    EXPECT_EQ(found.indexedSources, 2);
    ASSERT_EQ(found.hits.size(), 2u);
    EXPECT_EQ(found.hits[0].assetId, colours.id);
    EXPECT_GT(found.hits[0].score, 0.99f);
    EXPECT_NEAR(seconds(found.hits[0].range.start), 2.0, 0.15);
    EXPECT_NEAR(seconds(found.hits[1].range.end), 4.0, 0.15);
    EXPECT_EQ(m_coordinator->searchPictures(green, 10, 1.5f).hits.size(), 0u);
    m_coordinator->stop();

    // The reopened project: pictures from pictures.json, not one frame decoded, no second hash, the revision
    // untouched by restored pictures.
    const std::uint64_t hashes = media::MediaSourceValidation::cache().hashesComputed();
    m_pictureReads = 0;
    m_shotReads = 0;
    m_coordinator = make(counted(true), model);
    EXPECT_EQ(m_coordinator->pictureFrames(), frames);
    EXPECT_EQ(m_coordinator->searchPictures(green, 10, 0.5f), found);
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(m_coordinator->pictureFrames(), frames);
    EXPECT_EQ(m_pictureReads, 0);
    EXPECT_EQ(m_shotReads, 0);
    EXPECT_EQ(m_coordinator->picturesRevision(), 0);
    EXPECT_EQ(media::MediaSourceValidation::cache().hashesComputed(), hashes);
    m_coordinator->stop();

    // Another picture model's record is not trusted: the frames are embedded again under its identity.
    m_coordinator = make(counted(true), media::PictureSearchModel::fixed(towers(), "other-towers", 0, std::nullopt));
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(m_pictureReads, 2);
    EXPECT_NE(read_file(*m_coordinator->directory(colours) / "pictures.json").find("\"model\":\"other-towers\""),
              std::string::npos);
}

TEST_F(LibraryCoordinatorTest, WithoutAnEncoderNoPictureIsSettledUntilIndexingQueuesItAgain) {
    const model::Asset colours = add("colours.mp4", "colours.mp4");
    const media::PictureSearchModel installed =
        media::PictureSearchModel::fixed(towers(), "test-towers", 0, std::nullopt);
    // Available, but its files are not loadable yet: the load gives no encoder until `ready`.
    std::atomic<bool> ready = false;
    media::PictureSearchModel model = installed;
    model.load = [&]() -> media::PictureResult<std::shared_ptr<media::PictureEncoder>> {
        if (!ready) return nullptr;
        return installed.encoder();
    };
    m_coordinator = make(counted(true), model);
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(m_shotReads, 1);
    EXPECT_EQ(m_pictureReads, 0);
    EXPECT_TRUE(m_coordinator->pictureFrames().empty());
    EXPECT_FALSE(fs::exists(*m_coordinator->directory(colours) / "pictures.json"));

    // Reconciling an unchanged project queues nothing; indexing does, once the encoder loads.
    m_coordinator->reconcile();
    m_coordinator->wait();
    EXPECT_EQ(m_pictureReads, 0);
    ready = true;
    m_coordinator->indexPictures();
    m_coordinator->wait();
    EXPECT_EQ(m_pictureReads, 1);
    EXPECT_EQ(m_coordinator->picturesRevision(), 1);
    ASSERT_TRUE(m_coordinator->pictureFrames().contains(colours.id));
    // Settled now: indexing again embeds nothing.
    m_coordinator->indexPictures();
    m_coordinator->wait();
    EXPECT_EQ(m_pictureReads, 1);

    // A coordinator without a picture model never embeds.
    m_coordinator->stop();
    fs::remove(*m_coordinator->directory(colours) / "pictures.json");
    m_pictureReads = 0;
    m_coordinator = make(counted(true));
    m_coordinator->reconcile();
    m_coordinator->indexPictures();
    m_coordinator->wait();
    EXPECT_EQ(m_pictureReads, 0);
    EXPECT_TRUE(m_coordinator->pictureFrames().empty());
}

}  // namespace
}  // namespace library_coordinator_test
}  // namespace tessary::project
