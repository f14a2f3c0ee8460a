// The picture model controller over a real model store folder with a scripted installer: states from the store,
// download, progress throttling, pause and resume, a restarted download, discard, dismissal and failures.

#include "TessaryProject/speech/picture_model_controller.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {

void PrintTo(const PictureModelController::State& state, std::ostream* out) {
    *out << "{kind " << static_cast<int>(state.kind) << ", " << state.received << " of " << state.total << ", \""
         << state.message << "\"}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_store::ModelInstaller;
using model_store::ModelStore;
using testing::eventually;
using PictureKind = PictureModelController::State::Kind;
using State = PictureModelController::State;

const std::string kWeights = "12345678";

PictureModel picture_model() {
    auto manifest = model_store::ModelManifest::create(
        "Vandrel/picture-test", std::string(40, 'c'),
        {{"weights.bin", static_cast<std::int64_t>(kWeights.size()), platform::sha256_hex(kWeights),
          "https://127.0.0.1/Vandrel/picture-test/weights.bin"}});
    if (!manifest) std::abort();
    return {"picture-test", "Picture Test", std::move(*manifest), 0.2};
}

// One step of the scripted installer.
struct Step {
    enum class Kind { phase, partial, succeed, fail };
    Kind kind;
    ModelInstaller::Phase phase{};
    std::int64_t bytes = 0;  // partial: the size the partial file grows to
};

// An installer that runs the steps the test queues, writing real partial and entry files into the store. When
// stopped it waits for `releaseStop`, adds a byte to the partial file (a late write), then ends cancelled.
class ScriptedInstaller {
public:
    PictureModelController::Install install() {
        return [this](const ModelStore& store, const model_store::ModelManifest& manifest,
                      std::function<void(const ModelInstaller::Phase&)> onPhase,
                      std::stop_token stop) -> model_store::Result<fs::path> {
            {
                const std::scoped_lock lock(m_mutex);
                ++m_runs;
            }
            const fs::path partial = store.root() / ".partial" / manifest.entryName() / "weights.bin";
            for (;;) {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait(lock, stop, [&] { return !m_steps.empty(); }) || stop.stop_requested()) {
                    ++m_stopped;
                    m_changed.wait(lock, [&] { return m_stopReleased; });
                    lock.unlock();
                    if (fs::exists(partial)) std::ofstream(partial, std::ios::app) << 'x';
                    return std::unexpected(model_store::Error::cancelled());
                }
                const Step step = m_steps.front();
                m_steps.pop_front();
                lock.unlock();
                switch (step.kind) {
                case Step::Kind::phase: onPhase(step.phase); break;
                case Step::Kind::partial:
                    test_support::write_file(partial, kWeights.substr(0, static_cast<std::size_t>(step.bytes)));
                    break;
                case Step::Kind::succeed: {
                    const fs::path entry = store.entryPath(manifest);
                    test_support::write_file(entry / "weights.bin", kWeights);
                    if (auto recorded = store.writeEntryRecord(manifest); !recorded) std::abort();
                    return entry;
                }
                case Step::Kind::fail: return std::unexpected(model_store::ModelStoreError::http(503));
                }
            }
        };
    }

    void queue(std::initializer_list<Step> steps) {
        {
            const std::scoped_lock lock(m_mutex);
            m_steps.insert(m_steps.end(), steps);
        }
        m_changed.notify_all();
    }
    void releaseStop() {
        {
            const std::scoped_lock lock(m_mutex);
            m_stopReleased = true;
        }
        m_changed.notify_all();
    }
    [[nodiscard]] bool drained() {
        const std::scoped_lock lock(m_mutex);
        return m_steps.empty();
    }
    [[nodiscard]] int runs() {
        const std::scoped_lock lock(m_mutex);
        return m_runs;
    }
    // Runs that saw their stop request.
    [[nodiscard]] int stopped() {
        const std::scoped_lock lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;  // guards every member below
    std::condition_variable_any m_changed;
    std::deque<Step> m_steps;
    bool m_stopReleased = true;
    int m_runs = 0;
    int m_stopped = 0;

    friend class PictureModelControllerTest;
};

Step phase(ModelInstaller::Phase phase) { return {Step::Kind::phase, std::move(phase), 0}; }
Step partial(std::int64_t bytes) { return {Step::Kind::partial, {}, bytes}; }
Step succeed() { return {Step::Kind::succeed, {}, 0}; }
Step fail() { return {Step::Kind::fail, {}, 0}; }

class PictureModelControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<PictureModelController> make(std::optional<PictureModel> model = picture_model(),
                                                 std::optional<ModelStore> store = std::nullopt) {
        if (!store) store = ModelStore(m_folder.path() / "store");
        PictureModelController::Services services;
        services.install = m_installer.install();
        services.now = [this] {
            const std::scoped_lock lock(m_mutex);
            return m_now;
        };
        OfferDismissal dismissal{[this] {
                                     const std::scoped_lock lock(m_mutex);
                                     return m_dismissed;
                                 },
                                 [this](bool dismissed) {
                                     const std::scoped_lock lock(m_mutex);
                                     m_dismissed = dismissed;
                                 }};
        auto controller = std::make_unique<PictureModelController>(std::move(model), std::move(store),
                                                                   std::move(dismissal), std::move(services));
        // The state is read before this test's lock: the controller holds its own lock while it reads the clock.
        controller->setOnChange([this, raw = controller.get()] {
            State state = raw->state();
            const std::scoped_lock lock(m_mutex);
            m_changes.push_back(std::move(state));
        });
        controller->setOnModelReady([this] {
            const std::scoped_lock lock(m_mutex);
            ++m_ready;
        });
        return controller;
    }

    void advance(std::chrono::milliseconds by) {
        const std::scoped_lock lock(m_mutex);
        m_now += by;
    }
    std::vector<State> changes() {
        const std::scoped_lock lock(m_mutex);
        return m_changes;
    }
    void forgetChanges() {
        const std::scoped_lock lock(m_mutex);
        m_changes.clear();
    }
    void holdStops() {
        const std::scoped_lock lock(m_installer.m_mutex);
        m_installer.m_stopReleased = false;
    }
    [[nodiscard]] std::int64_t partialBytes() const {
        return ModelStore(m_folder.path() / "store").partialBytes(picture_model().manifest);
    }
    static bool settled(const PictureModelController& controller, PictureKind kind) {
        return controller.state().kind == kind && !controller.isInstalling();
    }
    // Whether the listeners were last told of this state (they hear of a change just after it is made).
    bool lastChangeIs(const State& state) {
        const std::scoped_lock lock(m_mutex);
        return !m_changes.empty() && m_changes.back() == state;
    }
    int readyCalls() {
        const std::scoped_lock lock(m_mutex);
        return m_ready;
    }

    test_support::TemporaryFolder m_folder{"tessary-picture-model"};
    ScriptedInstaller m_installer;
    std::mutex m_mutex;  // guards every member below
    std::chrono::steady_clock::time_point m_now{};
    bool m_dismissed = false;
    std::vector<State> m_changes;
    int m_ready = 0;
};

const State kNotDownloaded{PictureKind::notDownloaded, 0, 0, {}};

TEST_F(PictureModelControllerTest, NothingIsOfferedWithoutAModelOrAStore) {
    struct Case {
        const char* name;
        std::optional<PictureModel> model;
        bool store;
    };
    const Case cases[] = {{"no offered model", std::nullopt, true}, {"shared store off", picture_model(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller =
            c.store ? make(c.model) : std::make_unique<PictureModelController>(c.model, std::nullopt, OfferDismissal{});
        EXPECT_EQ(controller->state().kind, PictureKind::unavailable);
        controller->download();
        controller->discard();
        controller->refresh();
        EXPECT_EQ(controller->state().kind, PictureKind::unavailable);
        EXPECT_FALSE(controller->isInstalling());
    }
    EXPECT_EQ(m_installer.runs(), 0);
    EXPECT_TRUE(changes().empty());
}

TEST_F(PictureModelControllerTest, DownloadsWithThrottledProgressThenIsReady) {
    auto controller = make();
    EXPECT_EQ(controller->state(), kNotDownloaded);
    m_dismissed = true;
    controller->download();
    EXPECT_FALSE(m_dismissed);  // starting a download takes the dismissal back
    EXPECT_EQ(controller->state(), (State{PictureKind::downloading, 0, 8, {}}));
    // The uses record keeps the model in the shared store.
    const std::string uses = test_support::read_file(m_folder.path() / "store" / ".uses" / "com.tessary.app.json");
    EXPECT_NE(uses.find("picture-test"), std::string::npos) << uses;

    m_installer.queue({phase(ModelInstaller::Phase::waitingForAnotherApp()),
                       phase(ModelInstaller::Phase::downloading(1, 8)), phase(ModelInstaller::Phase::downloading(2, 8)),
                       phase(ModelInstaller::Phase::downloading(3, 8))});
    ASSERT_TRUE(eventually([&] { return m_installer.drained(); }));
    // Within a quarter second of the first shown report, later ones wait; the completing one always shows.
    advance(300ms);
    m_installer.queue({phase(ModelInstaller::Phase::downloading(4, 8)), phase(ModelInstaller::Phase::downloading(8, 8)),
                       phase(ModelInstaller::Phase::checking()), phase(ModelInstaller::Phase::verifying()),
                       phase(ModelInstaller::Phase::ready(m_folder.path())), succeed()});
    ASSERT_TRUE(eventually([&] { return readyCalls() == 1; }));
    EXPECT_EQ(changes(), (std::vector<State>{{PictureKind::downloading, 0, 8, {}},
                                             {PictureKind::waiting, 0, 0, {}},
                                             {PictureKind::downloading, 1, 8, {}},
                                             {PictureKind::downloading, 4, 8, {}},
                                             {PictureKind::downloading, 8, 8, {}},
                                             {PictureKind::verifying, 0, 0, {}},
                                             {PictureKind::ready, 0, 0, {}}}));
    // A new controller finds the model installed.
    EXPECT_EQ(make()->state().kind, PictureKind::ready);
}

TEST_F(PictureModelControllerTest, PauseKeepsTheBytesAndDownloadResumesFromThem) {
    auto controller = make();
    controller->download();
    m_installer.queue({partial(3), phase(ModelInstaller::Phase::downloading(3, 8))});
    ASSERT_TRUE(eventually([&] { return controller->state() == State{PictureKind::downloading, 3, 8, {}}; }));
    controller->pause();
    ASSERT_TRUE(eventually([&] {
        return lastChangeIs({PictureKind::paused, 4, 0, {}});
    }));                                                                 // the stopped install's late byte counts
    EXPECT_EQ(make()->state(), (State{PictureKind::paused, 4, 0, {}}));  // so does a later launch

    forgetChanges();
    controller->download();
    EXPECT_EQ(controller->state(), (State{PictureKind::downloading, 4, 8, {}}));
    m_installer.queue({succeed()});
    ASSERT_TRUE(eventually([&] { return settled(*controller, PictureKind::ready); }));
    EXPECT_EQ(m_installer.runs(), 2);
}

TEST_F(PictureModelControllerTest, ARestartedDownloadIgnoresTheStoppedOne) {
    auto controller = make();
    controller->download();
    m_installer.queue({phase(ModelInstaller::Phase::downloading(1, 8))});
    ASSERT_TRUE(eventually([&] { return controller->state().received == 1; }));
    holdStops();
    // Each call returns at once: the first install is stopped and ends cancelled once released.
    for (int click = 0; click < 3; ++click) controller->download();
    ASSERT_TRUE(eventually([&] { return m_installer.stopped() == 1; }));
    // The new install starts only after the stopped one has ended, so the two never share the partial files.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_installer.runs(), 1);
    EXPECT_TRUE(controller->isInstalling());
    m_installer.releaseStop();
    // The installs replaced before they began never start: one more run, not one per click.
    ASSERT_TRUE(eventually([&] { return m_installer.runs() == 2; }));
    m_installer.queue({phase(ModelInstaller::Phase::downloading(5, 8))});
    ASSERT_TRUE(eventually([&] { return controller->state().received == 5; }));
    for (const State& state : changes()) EXPECT_NE(state.kind, PictureKind::paused);
    m_installer.queue({succeed()});
    ASSERT_TRUE(eventually([&] { return settled(*controller, PictureKind::ready); }));
}

TEST_F(PictureModelControllerTest, DiscardWaitsForTheStoppedInstallThenDeletes) {
    auto controller = make();
    controller->download();
    m_installer.queue({partial(2), phase(ModelInstaller::Phase::downloading(2, 8))});
    ASSERT_TRUE(eventually([&] { return controller->state().received == 2; }));
    holdStops();
    controller->discard();
    EXPECT_EQ(controller->state(), kNotDownloaded);
    EXPECT_TRUE(controller->isInstalling());
    // The stopped install writes once more before it ends; deleting before that would leave its byte behind.
    m_installer.releaseStop();
    ASSERT_TRUE(eventually([&] { return !controller->isInstalling(); }));
    EXPECT_EQ(controller->state(), kNotDownloaded);
    EXPECT_EQ(partialBytes(), 0);
}

TEST_F(PictureModelControllerTest, FailuresAndDismissal) {
    // Not Now in notDownloaded changes no state but still tells the listeners.
    auto controller = make();
    controller->dismissOffer();
    EXPECT_TRUE(m_dismissed);
    EXPECT_EQ(changes(), (std::vector<State>{kNotDownloaded}));

    // An install failure keeps its message until Not Now.
    controller->download();
    m_installer.queue({fail()});
    ASSERT_TRUE(
        eventually([&] { return settled(*controller, PictureKind::failed) && lastChangeIs(controller->state()); }));
    EXPECT_EQ(controller->state().message,
              "The download stopped: " + model_store::Error(model_store::ModelStoreError::http(503)).message());
    controller->refresh();
    EXPECT_EQ(controller->state().kind, PictureKind::failed);
    forgetChanges();
    controller->dismissOffer();
    EXPECT_EQ(changes(), (std::vector<State>{kNotDownloaded, kNotDownloaded}));

    // A store whose uses cannot be recorded fails before any install starts.
    test_support::write_file(m_folder.path() / "not-a-folder", "x");
    auto blocked = make(picture_model(), ModelStore(m_folder.path() / "not-a-folder"));
    blocked->download();
    EXPECT_EQ(blocked->state().kind, PictureKind::failed);
    EXPECT_TRUE(blocked->state().message.starts_with("The model store couldn’t be updated: "))
        << blocked->state().message;
    EXPECT_FALSE(blocked->isInstalling());
    EXPECT_EQ(m_installer.runs(), 1);
}

}  // namespace
}  // namespace tessary::speech
