// Both model controllers against a real HTTPS server on 127.0.0.1 with manifests made for the run: real
// downloads, verification, resumption and deletion in a real store folder, failures the server makes up.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "QuorvelModels/testing/child_process.hpp"
#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "TessaryProject/speech/picture_model_controller.hpp"
#include "TessaryProject/speech/speech_model_controller.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_store::ModelManifest;
using model_store::ModelStore;
using model_store::testing::shared_model_server;
using testing::eventually;

// Two served files under the test's own name; a query added to a file's address makes the server misbehave
// for it (see the server's usage). The server counts requests per address for the whole run, so each test
// makes its addresses its own with `m_run`.
class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int runs = 0;
        m_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_run = "run=" + std::to_string(++runs);
        shared_model_server().put(m_name + "/one.bin", m_one);
        shared_model_server().put(m_name + "/two.bin", m_two);
        m_configuration.certificateAuthorities = shared_model_server().certificate();
        m_configuration.idleTimeout = 10s;  // bounds a failing test; no test waits for it
        m_configuration.lockPollInterval = 5ms;
    }

    [[nodiscard]] ModelManifest manifest(const std::string& oneQuery, const std::string& twoQuery) const {
        const std::string base = shared_model_server().url(m_name);
        model_store::ModelFile one = model_store::testing::pinned_file("one.bin", m_one, base);
        model_store::ModelFile two = model_store::testing::pinned_file("weights/two.bin", m_two, base);
        one.url += (oneQuery.empty() ? "?" : oneQuery + "&") + m_run;
        two.url = base + "/two.bin" + (twoQuery.empty() ? "?" : twoQuery + "&") + m_run;
        return model_store::testing::make_manifest({one, two});
    }
    // This test's requests for the file (all its files when empty).
    [[nodiscard]] std::vector<model_store::testing::ModelServer::Request> requests(const std::string& file) const {
        auto found = shared_model_server().requests("/" + m_name + "/" + file);
        std::erase_if(found, [&](const auto& request) {
            return !request.path.ends_with("?" + m_run) && !request.path.ends_with("&" + m_run);
        });
        return found;
    }
    [[nodiscard]] fs::path root() const { return m_folder.path() / "store"; }
    [[nodiscard]] std::int64_t total() const { return std::int64_t(m_one.size() + m_two.size()); }
    // The entry holds both files as served.
    void expectInstalled(const ModelManifest& manifest) const {
        const auto entry = ModelStore(root()).installedEntry(manifest);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(test_support::read_file(*entry / "one.bin"), m_one);
        EXPECT_EQ(test_support::read_file(*entry / "weights" / "two.bin"), m_two);
    }

    std::string m_name;
    std::string m_run;  // makes this test's addresses its own
    test_support::TemporaryFolder m_folder{"tessary-model-download"};
    model_store::DownloadConfiguration m_configuration;
    const std::string m_one = std::string(3000, '1');
    const std::string m_two = std::string(20000, '2') + std::string(20000, 'z');
};

// --- The speech model -----------------------------------------------------------------------------------------

class SpeechModelDownloadTest : public ModelDownloadTest {
protected:
    SpeechModelController::Services services(ModelManifest manifest, std::chrono::milliseconds pause) {
        SpeechModelController::Services services;
        services.manifest = std::move(manifest);
        services.installerConfiguration = m_configuration;
        m_probe.pause = pause;
        m_probe.attach(services);
        return services;
    }
    void watch(SpeechModelController& controller) {
        controller.setOnStateChange([this](const SpeechModelController::State& state) {
            const std::scoped_lock lock(m_mutex);
            m_states.push_back(state);
        });
        controller.setOnReady([this] { ++m_ready; });
    }
    [[nodiscard]] SpeechModelLaunch launch() const {
        return {{{"TESSARY_MODEL_STORE", root().string()}}, false, false, {}};
    }
    [[nodiscard]] std::vector<SpeechModelController::State> states() {
        const std::scoped_lock lock(m_mutex);
        return m_states;
    }
    void TearDown() override { SpeechModelStore::configure(std::nullopt); }

    testing::ControllerProbe m_probe;
    std::atomic<int> m_ready = 0;
    std::mutex m_mutex;  // guards m_states
    std::vector<SpeechModelController::State> m_states;
};

TEST_F(SpeechModelDownloadTest, RetriesFailedDownloadsOnTheScheduleThenIsReadyAndPrewarmsOnce) {
    using Kind = SpeechModelController::State::Kind;
    // The server refuses the second file twice, then sends a corrupted copy once.
    const ModelManifest model = manifest("", "?status=503&times=2");
    const ModelManifest corrupted = manifest("", "?corrupt=1&times=1");
    struct Case {
        const char* name;
        ModelManifest manifest;
        std::vector<std::chrono::milliseconds> pauses;
    };
    const Case cases[] = {{"refused twice", model, {5s, 15s}}, {"corrupted once", corrupted, {5s}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        {
            const std::scoped_lock lock(m_mutex);
            m_states.clear();
        }
        m_ready = 0;
        m_probe.reset();
        SpeechModelController controller(services(c.manifest, 0ms));
        watch(controller);
        controller.start(launch());
        ASSERT_TRUE(eventually([&] { return m_probe.prewarms == 1; }));
        controller.stop();
        EXPECT_EQ(m_probe.pauses(), c.pauses);
        EXPECT_EQ(m_ready, 1);
        expectInstalled(c.manifest);
        const auto seen = states();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_NE(std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.kind == Kind::retrying; }),
                  seen.end());
        // The last progress shown before readiness is the whole model.
        EXPECT_EQ(seen[seen.size() - 2], (SpeechModelController::State{Kind::downloading, 1.0}));
        EXPECT_EQ(seen.back().kind, Kind::ready);
    }

    // A later launch finds the model in the store under the same fingerprint: ready without a request or a
    // badge, and no second prewarm.
    const auto before = requests("").size();
    SpeechModelController again(services(corrupted, 0ms));
    {
        const std::scoped_lock lock(m_mutex);
        m_states.clear();
    }
    watch(again);
    again.start(launch());
    ASSERT_TRUE(eventually([&] { return again.state().kind == Kind::ready; }));
    again.stop();
    EXPECT_EQ(requests("").size(), before);
    EXPECT_EQ(states(), (std::vector<SpeechModelController::State>{{Kind::ready, 0}}));
    EXPECT_EQ(m_probe.prewarms, 1);
}

TEST_F(SpeechModelDownloadTest, TryAgainDownloadsAtOnceInsteadOfWaiting) {
    using Kind = SpeechModelController::State::Kind;
    const ModelManifest model = manifest("?status=404&times=1", "");
    SpeechModelController controller(services(model, std::chrono::hours(1)));
    watch(controller);
    controller.start(launch());
    ASSERT_TRUE(eventually([&] { return controller.state().kind == Kind::retrying; }));
    controller.tryAgain();
    // The hour-long pause ends: the next attempt installs the model.
    ASSERT_TRUE(eventually([&] { return controller.state().kind == Kind::ready; }));
    controller.stop();
    EXPECT_EQ(m_probe.pauses(), (std::vector<std::chrono::milliseconds>{5s}));
    expectInstalled(model);
    EXPECT_EQ(requests("one.bin").size(), 2u);
}

// --- The picture model ----------------------------------------------------------------------------------------

class PictureModelDownloadTest : public ModelDownloadTest {
protected:
    using State = PictureModelController::State;
    using Kind = State::Kind;

    // The second file's request is held by the server under the test's name after its first 1000 bytes, once.
    [[nodiscard]] ModelManifest heldManifest() const {
        return manifest("", "?hold=" + holdKey() + "&after=1000&times=1");
    }
    [[nodiscard]] std::string holdKey() const { return m_name + "-" + m_run; }

    std::unique_ptr<PictureModelController> make(const ModelManifest& manifest) {
        PictureModelController::Services services;
        services.installerConfiguration = m_configuration;
        OfferDismissal dismissal{[this] { return m_dismissed.load(); }, [this](bool d) { m_dismissed = d; }};
        auto controller =
            std::make_unique<PictureModelController>(PictureModel{"picture-test", "Picture Test", manifest, 0.2},
                                                     ModelStore(root()), std::move(dismissal), std::move(services));
        controller->setOnChange([this, raw = controller.get()] {
            State state = raw->state();
            const std::scoped_lock lock(m_mutex);
            m_changes.push_back(std::move(state));
        });
        controller->setOnModelReady([this] { ++m_ready; });
        return controller;
    }
    [[nodiscard]] std::int64_t partialBytes(const ModelManifest& manifest) const {
        return ModelStore(root()).partialBytes(manifest);
    }
    [[nodiscard]] std::vector<State> changes() {
        const std::scoped_lock lock(m_mutex);
        return m_changes;
    }
    // Once the first file and the held part of the second are on disk.
    [[nodiscard]] bool held(const ModelManifest& manifest) const {
        return partialBytes(manifest) == std::int64_t(m_one.size()) + 1000;
    }
    static bool settled(const PictureModelController& controller, Kind kind) {
        return controller.state().kind == kind && !controller.isInstalling();
    }
    void TearDown() override { shared_model_server().release(holdKey()); }

    std::atomic<bool> m_dismissed = false;
    std::atomic<int> m_ready = 0;
    std::mutex m_mutex;  // guards m_changes
    std::vector<State> m_changes;
};

TEST_F(PictureModelDownloadTest, PauseKeepsTheBytesAndDownloadResumesFromThem) {
    const ModelManifest model = heldManifest();
    auto controller = make(model);
    EXPECT_EQ(controller->state().kind, Kind::notDownloaded);
    controller->download();
    EXPECT_EQ(controller->state(), (State{Kind::downloading, 0, total(), {}}));
    ASSERT_TRUE(eventually([&] { return held(model); }));
    controller->pause();
    ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::paused); }));
    EXPECT_EQ(controller->state().received, 4000);
    EXPECT_EQ(make(model)->state(), (State{Kind::paused, 4000, 0, {}}));  // a later launch sees the same

    controller->download();
    EXPECT_EQ(controller->state(), (State{Kind::downloading, 4000, total(), {}}));
    // The ready callback runs after the state is set (outside the controller's lock): wait for both.
    ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::ready) && m_ready > 0; }));
    EXPECT_EQ(m_ready, 1);
    expectInstalled(model);
    // The second request for the file asked only for what was missing.
    const auto asked = requests("two.bin");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].range, "bytes=1000-");
    EXPECT_EQ(requests("one.bin").size(), 1u);
}

TEST_F(PictureModelDownloadTest, ARestartedDownloadWaitsForTheOneItReplaces) {
    const ModelManifest model = heldManifest();
    auto controller = make(model);
    controller->download();
    ASSERT_TRUE(eventually([&] { return held(model); }));
    controller->download();  // Try Again while the first still holds the model's lock
    ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::ready); }));
    expectInstalled(model);
    // Had both run at once, the second would have found the model locked and waited for "another app"; the
    // stopped install's pause never shows.
    for (const State& state : changes()) {
        EXPECT_NE(state.kind, Kind::waiting);
        EXPECT_NE(state.kind, Kind::paused);
    }
    EXPECT_EQ(requests("two.bin").back().range, "bytes=1000-");
}

TEST_F(PictureModelDownloadTest, DiscardDuringADownloadDeletesThePartialFiles) {
    const ModelManifest model = heldManifest();
    auto controller = make(model);
    controller->download();
    ASSERT_TRUE(eventually([&] { return held(model); }));
    controller->discard();
    EXPECT_EQ(controller->state().kind, Kind::notDownloaded);
    // Deleting while the stopped install still held the model's lock would fail ("another app is downloading").
    ASSERT_TRUE(eventually([&] { return !controller->isInstalling(); }));
    EXPECT_EQ(controller->state(), (State{Kind::notDownloaded, 0, 0, {}}));
    EXPECT_EQ(partialBytes(model), 0);
    EXPECT_FALSE(ModelStore(root()).installedEntry(model).has_value());
}

TEST_F(PictureModelDownloadTest, WaitsForAnotherAppAndPausesWithTheBytesKept) {
    // Another process downloads the same model and holds its lock, stalled after 4000 bytes.
    const ModelManifest model = heldManifest();
    test_support::write_file(m_folder.path() / "manifest.json", model.encode());
    model_store::testing::LineChild other({QUORVEL_TEST_HELPER, "install", root().string(),
                                           (m_folder.path() / "manifest.json").string(),
                                           shared_model_server().certificate().string()});
    ASSERT_TRUE(eventually([&] { return held(model); }));
    auto controller = make(model);
    EXPECT_EQ(controller->state(), (State{Kind::paused, 4000, 0, {}}));  // the other's bytes are in the store

    controller->download();
    ASSERT_TRUE(eventually([&] { return controller->state().kind == Kind::waiting; }));
    controller->pause();
    ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::paused); }));
    EXPECT_EQ(controller->state().received, 4000);

    // The other process finishes; the model is then ready here too.
    shared_model_server().release(holdKey());
    std::optional<std::string> last;
    for (std::optional<std::string> line; (line = other.read_line());) last = line;
    EXPECT_EQ(other.wait(), 0);
    ASSERT_TRUE(last && last->starts_with("ok ")) << last.value_or("no output");
    controller->refresh();
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(requests("two.bin").size(), 1u);
}

TEST_F(PictureModelDownloadTest, AFailedDownloadShowsWhyAndTryAgainFinishesIt) {
    struct Case {
        const char* name;
        std::string query;
    };
    const Case cases[] = {{"missing file", "?status=404&times=1"}, {"corrupted file", "?corrupt=1&times=1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        const ModelManifest model = manifest("", c.query);
        auto controller = make(model);
        controller->download();
        ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::failed); }));
        EXPECT_TRUE(controller->state().message.starts_with("The download stopped: ")) << controller->state().message;
        controller->download();
        ASSERT_TRUE(eventually([&] { return settled(*controller, Kind::ready); }));
        expectInstalled(model);
    }
}

}  // namespace
}  // namespace tessary::speech
