#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "QuorvelModels/legacy_model_directory.hpp"
#include "QuorvelModels/model_installer.hpp"
#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store.hpp"
#include "QuorvelModels/retry_schedule.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"

namespace tessary::speech {

// The facts of a launch that decide where the speech model lives and whether this launch installs it.
struct SpeechModelLaunch {
    Environment environment;
    bool defaultsSuiteActive = false;
    bool smokeTest = false;           // "--smoke-test" on the command line
    std::filesystem::path resources;  // the installed resources folder; empty when unknown
};

// The store this launch uses: a non-empty TESSARY_MODEL_STORE always (recording no uses in a test or
// smoke-test launch), none for a test or smoke-test launch without it, else the per-user store.
[[nodiscard]] std::optional<model_store::ModelStore> choose_speech_model_store(const SpeechModelLaunch& launch);

// Whether the launch installs the speech model: not when TESSARY_SPEECH_MODEL is set (even empty) or the
// resources folder holds "parakeet-ultra".
[[nodiscard]] bool manages_speech_model(const SpeechModelLaunch& launch);

// The private model folder of earlier versions, "Tessary/Models/<name>" in the per-user data folder of the
// environment (an absolute XDG_DATA_HOME, else HOME's ".local/share"). The sizes its files had in that build
// are not recorded here, so each counts as 0 bytes: only a folder left empty of model data (empty files,
// resume and staging leftovers) matches and is removed; one holding any model data is kept.
[[nodiscard]] model_store::LegacyModelDirectory legacy_speech_model_directory(const Environment& environment);

// The prewarm fingerprint: build, system version and model path joined by "|".
[[nodiscard]] std::string prewarm_fingerprint(std::string_view build, std::string_view system,
                                              const std::filesystem::path& model);

// Makes the accurate speech model ready for the whole application: chooses the shared model store at launch,
// records this application's model uses, installs the model with retries on a fixed schedule without limit,
// announces readiness and then prewarms one speech helper, once per build, system and model. Where no pack is
// pinned and the built-in recogniser transcribes, it checks that recogniser's model instead and is `ready` (with
// its name) or `unavailable` (saying what to install), and prewarms its helper when ready. Its state is
// what a status badge shows. The install loop and the prewarm run on threads of their own; callbacks come
// from them, never under the controller's lock. Thread-safe.
class SpeechModelController {
public:
    struct State {
        enum class Kind { downloading, idle, retrying, ready, unavailable };
        State(Kind kindValue = Kind::idle, double fractionValue = 0, std::string nameValue = {},
              std::string messageValue = {})
            : kind(kindValue), fraction(fractionValue), name(std::move(nameValue)), message(std::move(messageValue)) {}
        Kind kind;
        double fraction;      // downloading: completed part, 0 to 1
        std::string name;     // ready: the model's name when it is the built-in recogniser's
        std::string message;  // unavailable: what is missing and how to get it, in one sentence
        friend bool operator==(const State&, const State&) = default;
    };

    using Install = SpeechModelStore::Install;

    // What the controller reaches outside itself; tests replace parts.
    struct Services {
        // The model's pinned manifest; without one nothing is installed and the state stays idle.
        std::optional<model_store::ModelManifest> manifest;
        Install install;  // default: the store's installer with `installerConfiguration`
        // The downloads' configuration (trusted certificates, limits); default: the installer's own.
        std::optional<model_store::DownloadConfiguration> installerConfiguration;
        model_store::RetrySchedule retrySchedule;  // default: 5 s, 15 s, 60 s, 120 s
        std::function<std::chrono::milliseconds(std::chrono::milliseconds)> pauseFor;  // scheduled → waited
        std::chrono::milliseconds prewarmDelay = std::chrono::seconds(8);
        std::function<std::optional<PrewarmOutcome>(std::stop_token)> prewarm;  // default: the shared pool's
        std::function<std::optional<std::string>()> readFingerprint;            // "SpeechPrewarm1"
        std::function<void(const std::string&)> writeFingerprint;
        std::string build = "dev";
        std::string system;  // default: the kernel's release
        // Whether the earlier versions' model folder was removed or found absent ("LegacyModelCleanup1"), and
        // the record that it was; without them no cleanup is tried.
        std::function<bool()> readLegacyCleanupDone;
        std::function<void()> writeLegacyCleanupDone;
        // Where that folder is; default: from the launch's environment.
        std::optional<model_store::LegacyModelDirectory> legacyDirectory;
        // Without a pinned pack: the built-in recogniser's model folder when the installation transcribes with it
        // (none otherwise), and its state there; defaults: the installed configuration's, and
        // builtin_model_state.
        std::function<std::optional<std::filesystem::path>()> builtinModel;
        std::function<State(const std::filesystem::path&)> builtinModelState;
    };

    // The standard services: the pinned manifest, the store's installer, the shared pool and the standard
    // schedule; fingerprints are neither read nor kept.
    [[nodiscard]] static Services standardServices();

    explicit SpeechModelController(Services services = standardServices());
    SpeechModelController(const SpeechModelController&) = delete;
    SpeechModelController& operator=(const SpeechModelController&) = delete;
    ~SpeechModelController();

    // Called with every state that differs from the last.
    void setOnStateChange(std::function<void(const State&)> callback);
    // Called each time the model becomes ready (the application announces "com.tessary.speechModelBecameReady").
    void setOnReady(std::function<void()> callback);

    // Chooses and configures the store, removes the earlier versions' model folder once (off the calling
    // thread, not in a test launch), then starts installing when this launch manages the model. Does nothing
    // while an install loop exists; without one (no store, a model it does not manage) it repeats, and a start
    // while the built-in recogniser's model is being checked has it checked once more.
    void start(const SpeechModelLaunch& launch);
    // Ends the install loop, its pause and the prewarm; the state stays.
    void stop();
    // In `retrying` only: shows the download again and ends the pause, so the next attempt starts now.
    void tryAgain();

    [[nodiscard]] State state() const;

private:
    void installLoop(std::stop_token stop, model_store::ModelStore store, model_store::ModelManifest manifest);
    void setState(State state);
    void report(const model_store::ModelInstaller::Phase& phase, int attempt);
    void pause(std::chrono::milliseconds wait, std::stop_token stop);
    void checkBuiltinModel(std::stop_token stop);
    void checkBuiltinModelOnce(std::stop_token stop);
    void schedulePrewarm(const std::filesystem::path& model, bool downloaded);
    void runPrewarm(std::stop_token stop, std::string fingerprint);
    void cleanLegacyFolder(const SpeechModelLaunch& launch);

    Services m_services;

    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable_any m_wake;
    State m_state;
    std::function<void(const State&)> m_onStateChange;
    std::function<void()> m_onReady;
    int m_attempt = 0;
    bool m_pauseEnded = false;
    bool m_downloadedThisLaunch = false;
    bool m_hasWorker = false;
    bool m_checkingBuiltin = false;  // the worker checks the built-in recogniser's model
    bool m_recheckBuiltin = false;   // a start came while it did: it checks once more

    std::jthread m_cleanup;  // the legacy folder's removal; joined by stop()
    std::jthread m_prewarm;  // stopped and joined before the worker
    std::jthread m_worker;   // last: stopped and joined first
};

// Whether the built-in recogniser's model folder holds its pinned files (each of its size and SHA-256): `ready`
// with the recogniser's name, else `unavailable` with the sentence that names the package command.
[[nodiscard]] SpeechModelController::State builtin_model_state(const std::filesystem::path& folder);

}  // namespace tessary::speech
