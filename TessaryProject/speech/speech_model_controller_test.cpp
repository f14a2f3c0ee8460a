// The speech model controller with a scripted installer and prewarm: the store choice of a launch, the retry
// schedule, "Try Again", readiness and the once-per-fingerprint prewarm.

#include "TessaryProject/speech/speech_model_controller.hpp"
#include "TessaryProject/speech/builtin_speech_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "TessaryProject/speech/speech_model_store.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_store::ModelInstaller;
using model_store::ModelStore;
using model_store::ModelStoreError;
using testing::eventually;
using ModelKind = SpeechModelController::State::Kind;

// Describes a one-file model whose address is not contacted, because the tests script the
// installer. It aborts on failure, since gtest's ASSERT macros cannot be used in a function that
// returns a value.
model_store::ModelManifest manifest() {
    auto made = model_store::ModelManifest::create(
        "Vandrel/test-model", std::string(40, 'a'),
        {{"weights.bin", 4, std::string(64, 'b'), "https://127.0.0.1/Vandrel/test-model/weights.bin"}});
    if (!made) std::abort();
    return std::move(*made);
}

// Covers the two decisions separately: a smoke test has no store but still "manages" the model,
// and it is start() that gives up for want of a store.
TEST(SpeechModelLaunch, ChoosesTheStoreAndWhetherToInstall) {
    const test_support::TemporaryFolder folder("tessary-model-launch");
    const fs::path bundled = folder.path() / "bundled";
    (void)folder.write("bundled/parakeet-ultra/README.md", "model");
    struct Case {
        const char* name;
        SpeechModelLaunch launch;
        // Serves two checks: whether there is a store at all, and how that store records its uses.
        std::optional<ModelStore::UsesRecording::Kind> store;  // none: no store
        bool manages;
    };
    const Environment overridden{{"TESSARY_MODEL_STORE", folder.path().string()}};
    const Case cases[] = {
        {"ordinary launch", {{}, false, false, {}}, ModelStore::UsesRecording::Kind::store, true},
        {"smoke test", {{}, false, true, {}}, std::nullopt, true},
        {"defaults suite", {{}, true, false, {}}, std::nullopt, true},
        {"defaults suite with a store override",
         {overridden, true, false, {}},
         ModelStore::UsesRecording::Kind::disabled,
         true},
        {"empty override counts as unset", {{{"TESSARY_MODEL_STORE", ""}}, false, true, {}}, std::nullopt, true},
        {"model named by the environment, even empty",
         {{{"TESSARY_SPEECH_MODEL", ""}}, false, false, {}},
         ModelStore::UsesRecording::Kind::store,
         false},
        {"model in the resources folder", {{}, false, false, bundled}, ModelStore::UsesRecording::Kind::store, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = choose_speech_model_store(c.launch);
        // Must be an ASSERT: with a store present, the lines below dereference the expected kind.
        ASSERT_EQ(store.has_value(), c.store.has_value());
        if (store) {
            EXPECT_EQ(store->usesRecording().kind, *c.store);
            // The root is compared just for an override, as the per-user root depends on the
            // machine. The case with an empty override has no store and does not get here.
            if (c.launch.environment.contains("TESSARY_MODEL_STORE")) {
                EXPECT_EQ(store->root(), folder.path());
            }
        }
        EXPECT_EQ(manages_speech_model(c.launch), c.manages);
    }
}

// A controller whose installer fails a number of times (after reporting progress) and then installs, whose
// pauses are recorded and skipped, and whose prewarm and fingerprint store are watched.
class SpeechModelControllerTest : public ::testing::Test {
protected:
    // The argument is the number of the last failing call, counted over the whole test: with 5,
    // calls 1 to 5 fail and call 6 installs.
    SpeechModelController::Services services(int failures) {
        SpeechModelController::Services services;
        services.manifest = manifest();
        services.install = [this, failures](const ModelStore&, const model_store::ModelManifest&,
                                            std::function<void(const ModelInstaller::Phase&)> onPhase,
                                            std::stop_token) -> model_store::Result<fs::path> {
            const int call = ++m_installs;
            if (call <= failures) {
                onPhase(ModelInstaller::Phase::downloading(1, 4));
                // Kept so that a test can replay it later. It holds the controller's own callback,
                // so that controller must still exist when it is called.
                m_lateReport = onPhase;
                return std::unexpected(ModelStoreError::http(503));
            }
            // Without this report the controller takes the model as already installed, which lets
            // the fingerprint decide about the prewarm.
            if (m_download) onPhase(ModelInstaller::Phase::downloading(4, 4));
            return m_store.path() / "model";
        };
        m_probe.attach(services);
        return services;
    }

    // Names the temporary folder as the store, so the tests leave the per-user one alone.
    SpeechModelLaunch launch() const { return {{{"TESSARY_MODEL_STORE", m_store.path().string()}}, false, false, {}}; }

    // The configured store is shared by the whole process. It is reset before the fixture's
    // temporary folder goes away, so the next test does not find a store with a deleted root.
    void TearDown() override { SpeechModelStore::configure(std::nullopt); }

    test_support::TemporaryFolder m_store{"tessary-model-controller"};
    std::atomic<int> m_installs = 0;
    // Written on the worker thread without a lock, so a test reads it after stop() has joined that
    // thread.
    std::function<void(const ModelInstaller::Phase&)> m_lateReport;
    bool m_download = true;
    testing::ControllerProbe m_probe;
};

// Five failures against a schedule of four waits show that the last wait repeats, and the sixth
// call installs.
TEST_F(SpeechModelControllerTest, RetriesOnTheScheduleUntilTheModelIsReadyThenPrewarmsOnce) {
    SpeechModelController controller(services(5));
    std::vector<SpeechModelController::State> states;
    // The callback runs on the worker thread while the vector belongs to the test.
    std::mutex statesMutex;
    controller.setOnStateChange([&](const SpeechModelController::State& state) {
        const std::scoped_lock lock(statesMutex);
        states.push_back(state);
    });
    std::atomic<int> ready = 0;
    controller.setOnReady([&] { ++ready; });
    controller.start(launch());
    controller.start(launch());  // one worker only
    // The prewarm is the last step of a launch, so seeing it means that the retries and the ready
    // callback are over.
    ASSERT_TRUE(eventually([&] { return m_probe.prewarms == 1; }));
    // Joins the prewarm thread too, so the fingerprint it writes after prewarming is there to be
    // compared below.
    controller.stop();
    EXPECT_EQ(controller.state().kind, ModelKind::ready);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(m_installs, 6);
    EXPECT_EQ(m_probe.pauses(), (std::vector<std::chrono::milliseconds>{5s, 15s, 60s, 120s, 120s}));
    EXPECT_EQ(m_probe.fingerprint(), prewarm_fingerprint("dev", "6.1", m_store.path() / "model"));
    {
        const std::scoped_lock lock(statesMutex);
        // Must stop the test when it fails, because states[1] is read next.
        ASSERT_GE(states.size(), 3u);
        // The install loop sets no state before the first report, so the first one seen is that
        // report: 1 of 4 bytes, 0.25.
        EXPECT_EQ(states.front(), (SpeechModelController::State{ModelKind::downloading, 0.25}));
        EXPECT_EQ(states[1].kind, ModelKind::retrying);
        EXPECT_EQ(states.back().kind, ModelKind::ready);
    }
    // A report of a failed attempt arriving late changes nothing.
    m_lateReport(ModelInstaller::Phase::downloading(2, 4));
    // The replayed report belongs to the fifth attempt, number 9. Five failures have raised the
    // counter to 10 and the sixth attempt to 11, so the numbers differ, and the state is ready in
    // any case.
    EXPECT_EQ(controller.state().kind, ModelKind::ready);

    // The next launch finds the model installed under the same fingerprint: ready at once, no prewarm.
    m_download = false;
    // Shares the probe with the first controller, so it finds the fingerprint that one wrote. The
    // call count goes on from 6, and with 0 failures allowed the seventh call succeeds.
    SpeechModelController again(services(0));
    again.start(launch());
    ASSERT_TRUE(eventually([&] { return again.state().kind == ModelKind::ready; }));
    again.stop();
    EXPECT_EQ(m_probe.prewarms, 1);
}

TEST_F(SpeechModelControllerTest, TryAgainEndsThePauseAtOnce) {
    m_probe.pause.reset();  // pauses as scheduled
    SpeechModelController controller(services(1));
    controller.tryAgain();  // idle: nothing
    EXPECT_EQ(controller.state().kind, ModelKind::idle);
    controller.start(launch());
    ASSERT_TRUE(eventually([&] { return controller.state().kind == ModelKind::retrying; }));
    // The retry notice appears just before the pause begins, so this call may come before the
    // worker waits. The flag it sets is kept, and the pause then ends at once.
    controller.tryAgain();
    // The five-second pause is cut short: the next attempt installs the model.
    ASSERT_TRUE(eventually([&] { return controller.state().kind == ModelKind::ready; }));
    // Outside the retrying state the call is ignored; otherwise a ready model would show as
    // downloading again.
    controller.tryAgain();
    EXPECT_EQ(controller.state().kind, ModelKind::ready);
    controller.stop();
    // One failed call and the one that followed the shortened pause.
    EXPECT_EQ(m_installs, 2);
}

// The cases leave start() at different points: the first for want of a store, the second with a
// store configured but a model it does not manage, and the last on the way to the built-in check.
TEST_F(SpeechModelControllerTest, NothingIsInstalledWithoutAStoreOrAManagedModel) {
    struct Case {
        const char* name;
        SpeechModelLaunch launch;
    };
    const Case cases[] = {
        {"smoke test without a store", {{}, false, true, {}}},
        {"model named by the environment",
         {{{"TESSARY_MODEL_STORE", m_store.path().string()}, {"TESSARY_SPEECH_MODEL", ""}}, false, false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechModelController controller(services(0));
        controller.start(c.launch);
        // Also shows that stop() works when no worker was started.
        controller.stop();
        EXPECT_EQ(controller.state().kind, ModelKind::idle);
        EXPECT_EQ(m_installs, 0);
    }
    // Without a pinned manifest nothing is downloaded either.
    auto unpinned = services(0);
    unpinned.manifest.reset();
    SpeechModelController controller(std::move(unpinned));
    controller.start(launch());
    controller.stop();
    EXPECT_EQ(m_installs, 0);
    // The store is configured before the manifest is looked at, so it is available without a
    // pinned model as well.
    EXPECT_EQ(SpeechModelStore::current()->root(), m_store.path());
}

TEST_F(SpeechModelControllerTest, WithoutAPinnedPackTheBuiltinRecognizerIsReadyOrSaysWhatToInstall) {
    const test_support::TemporaryFolder damaged("tessary-builtin-model");
    // Needs the model package on the test machine: without its folder the copy throws and the test
    // fails.
    fs::copy(BuiltinSpeechModel::folder, damaged.path() / "en-us", fs::copy_options::recursive);
    // Cutting one file short leaves it present with the wrong size, which has to be reported as
    // damaged, not as missing.
    fs::resize_file(damaged.path() / "en-us" / "en-us" / "means", 100);
    struct Case {
        const char* name;
        std::optional<fs::path> folder;  // none: the installation transcribes with a pack
        SpeechModelController::State want;
        // Doubles as the instruction to wait: above 0, the test waits for the prewarm before it
        // stops the controller.
        int prewarms;
    };
    const Case cases[] = {
        {"the package's model",
         fs::path(BuiltinSpeechModel::folder),
         {ModelKind::ready, 0, "Built-in English recognizer", {}},
         1},
        {"no model",
         damaged.path() / "absent",
         {ModelKind::unavailable,
          0,
          {},
          "The built-in English speech model isn’t installed. Install it with “sudo apt-get install "
          "pocketsphinx-en-us”."},
         0},
        {"a damaged model",
         damaged.path() / "en-us",
         {ModelKind::unavailable,
          0,
          {},
          "The built-in English speech model is damaged. Reinstall it with “sudo apt-get install --reinstall "
          "pocketsphinx-en-us”."},
         0},
        {"a pack transcribes", std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe belongs to the fixture and counts across the cases, so it starts afresh in
        // each.
        m_probe.prewarms = 0;
        auto unpinned = services(0);
        unpinned.manifest.reset();
        unpinned.builtinModel = [&c] { return c.folder; };
        std::atomic<int> ready = 0;
        SpeechModelController controller(std::move(unpinned));
        controller.setOnReady([&] { ++ready; });
        controller.start(launch());
        if (c.prewarms) {
            // Waited for before stop(), which would otherwise cut the prewarm delay short and
            // cancel it.
            ASSERT_TRUE(eventually([&] { return m_probe.prewarms == c.prewarms; }));
        }
        // When a pack transcribes, the wanted state is the initial idle one, so this holds at
        // once; the comparison after stop() then covers what the worker did.
        ASSERT_TRUE(eventually([&] { return controller.state() == c.want; }));
        controller.stop();
        EXPECT_EQ(controller.state(), c.want);
        EXPECT_EQ(ready, c.want.kind == ModelKind::ready ? 1 : 0);
        EXPECT_EQ(m_probe.prewarms, c.prewarms);
        EXPECT_EQ(m_installs, 0);
    }
}

// Each file is expected to have 0 bytes, so a folder of empty known files and leftovers matches,
// while seven bytes of "weights" or an unknown "notes.txt" keep the whole folder.
TEST_F(SpeechModelControllerTest, RemovesTheEarlierVersionsModelFolderOnlyWhenItHoldsNoModelData) {
    const fs::path data = m_store.path() / "data";
    // The path that legacy_speech_model_directory() derives when XDG_DATA_HOME is the "data"
    // folder.
    const fs::path legacy = data / "Tessary" / "Models" / "93760be4f1f69842a46bc13dbdc0f19e291392a3";
    const std::string staging = ".staging/0b6a3c1e-5d6f-4f8a-9c1e-2a3b4c5d6e7f/payload";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path in the folder, contents
        bool suite;                                              // a defaults suite is active
        bool removed;
        bool done;  // "LegacyModelCleanup1" set afterwards
    };
    const Case cases[] = {
        {"absent", {}, false, false, true},
        {"leftovers of an interrupted download",
         {{"README.md", ""}, {".resume/a", ""}, {staging, ""}},
         false,
         true,
         true},
        {"model data of unknown size", {{"model.safetensors", "weights"}}, false, false, false},
        {"a file of the user's", {{"config.json", ""}, {"notes.txt", ""}}, false, false, false},
        {"a test launch", {{"README.md", ""}}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A kept folder would otherwise carry its files into the next case.
        fs::remove_all(data);
        for (const auto& [path, contents] : c.files) test_support::write_file(legacy / path, contents);
        // The cleanup thread sets this through a reference. The controller is declared later and
        // so destroyed earlier, joining that thread while the flag still exists.
        bool done = false;
        auto withCleanup = services(0);
        // Both functions are supplied because the controller tries no cleanup without the reader,
        // and records nothing without the writer.
        withCleanup.readLegacyCleanupDone = [&] { return done; };
        withCleanup.writeLegacyCleanupDone = [&] { done = true; };
        SpeechModelController controller(std::move(withCleanup));
        // TESSARY_SPEECH_MODEL keeps the installer out of this test; the cleanup runs all the
        // same, as start() begins it before asking who manages the model.
        SpeechModelLaunch launch{{{"TESSARY_MODEL_STORE", m_store.path().string()},
                                  {"TESSARY_SPEECH_MODEL", ""},
                                  {"XDG_DATA_HOME", data.string()}},
                                 c.suite,
                                 false,
                                 {}};
        controller.start(launch);
        controller.stop();  // waits for the cleanup
        EXPECT_EQ(done, c.done);
        // The folder should remain if the case created one and does not expect its removal; for
        // "absent" there was none to begin with.
        EXPECT_EQ(fs::exists(legacy), !c.files.empty() && !c.removed);
        // The parent folders go with the last folder in them.
        if (c.removed) {
            EXPECT_FALSE(fs::exists(data / "Tessary" / "Models"));
        }
        EXPECT_EQ(m_installs, 0);
    }
}

}  // namespace
}  // namespace tessary::speech
