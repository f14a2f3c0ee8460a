/*
 * Drives one launch from the choice of a store to a ready, prewarmed model. start() configures the
 * store, begins the legacy cleanup and then runs a single worker thread, which either installs
 * with retries or checks the built-in model. The worker publishes its progress through setState()
 * and, once the model is ready, calls the ready callback and may start the prewarm thread. m_mutex
 * guards the shared state and is released before callbacks run. stop() ends the worker before the
 * prewarm, because the worker is what starts one.
 */
#include "TessaryProject/speech/speech_model_controller.hpp"

#include <fcntl.h>
#include <sys/utsname.h>

#include <map>

#include "TessaryProject/speech/builtin_speech_model.hpp"
#include "TessaryProject/speech/speech_helper_pool.hpp"
#include "TessaryProject/speech/speech_log.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "TessaryProject/speech/speech_service.hpp"
#include "platform/open_file.hpp"
#include "platform/sha256.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using model_store::ModelInstaller;
using model_store::ModelStore;
using model_store::ModelStoreLocation;
using namespace std::chrono_literals;

// A failed call gives a fixed text, so the fingerprint built from it still matches at the next
// launch.
std::string kernel_release() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    return name.release;
}

std::string_view kind_name(ModelStoreLocation::Kind kind) { return ModelStoreLocation::rawValue(kind); }

}  // namespace

std::optional<ModelStore> choose_speech_model_store(const SpeechModelLaunch& launch) {
    const bool quiet = launch.defaultsSuiteActive || launch.smokeTest;
    const auto location = SpeechModelStore::resolvedLocation(launch.environment);
    // Tested before the quiet case, so a test launch that names its own store still gets one,
    // without recording uses in it.
    if (location.kind == ModelStoreLocation::Kind::override)
        return ModelStore(location.root,
                          quiet ? ModelStore::UsesRecording::disabled() : ModelStore::UsesRecording::store());
    if (quiet) return std::nullopt;
    return ModelStore(location.root, ModelStore::UsesRecording::store());
}

bool manages_speech_model(const SpeechModelLaunch& launch) {
    if (launch.environment.contains("TESSARY_SPEECH_MODEL")) return false;
    std::error_code error;
    // The link itself is examined, not its target, so a dangling "parakeet-ultra" link also counts
    // as a model in place.
    return launch.resources.empty() || !fs::exists(fs::symlink_status(launch.resources / "parakeet-ultra", error));
}

model_store::LegacyModelDirectory legacy_speech_model_directory(const Environment& environment) {
    // Null tells an unset variable from an empty one. The pointer refers into the environment's
    // own string, so it holds only while that map is unchanged.
    const auto value = [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    // The store's per-user root is "quorvel/models" in the same data folder.
    const fs::path data = ModelStoreLocation::applicationSupportRootFor(value("XDG_DATA_HOME"), value("HOME"))
                              .parent_path()
                              .parent_path();
    // FIXME: the sizes of these files in the build that kept this folder; until they are recorded, 0 keeps any
    // folder that still holds model data.
    std::map<std::string, std::int64_t> files;
    for (const char* name : {"README.md", "chat_template.jinja", "config.json", "model.safetensors",
                             "model.safetensors.index.json", "preprocessor_config.json", "processor_config.json",
                             "tokenizer.json", "tokenizer_config.json", "video_preprocessor_config.json", "vocab.json"})
        files.emplace(name, 0);
    return {data / "Tessary" / "Models",
            "93760be4f1f69842a46bc13dbdc0f19e291392a3",
            std::move(files),
            {".resume"},
            {".staging"},
            {"payload"}};
}

// With build "dev", system "6.1" and model "/m" the result is "dev|6.1|/m". A change to any of the
// three makes a new fingerprint, so a kernel update alone leads to another prewarm.
std::string prewarm_fingerprint(std::string_view build, std::string_view system, const fs::path& model) {
    return std::string(build) + "|" + std::string(system) + "|" + model.string();
}

// Goes through the pinned files in order and stops at the first problem, so that file alone
// decides between the two messages: a file whose size cannot be read means "not installed", one
// with other contents means "damaged". Every file is hashed in full, which is why the controller
// calls this on its worker thread.
SpeechModelController::State builtin_model_state(const fs::path& folder) {
    using Kind = SpeechModelController::State::Kind;
    bool missing = false;
    for (const BuiltinSpeechModel::File& file : BuiltinSpeechModel::files) {
        const fs::path path = folder / file.path;
        std::error_code error;
        const auto bytes = fs::file_size(path, error);
        if (error) {
            missing = true;
            break;
        }
        // O_NOFOLLOW refuses a path whose last part is a symbolic link. Such a file leaves the
        // digest empty.
        const auto fd = platform::open_file(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::optional<std::string> digest;
        if (fd)
            if (auto read = platform::digest_stream(fd->get(), path, {})) digest = read->sha256;
        // An empty digest compares unequal to any pinned one, so a file that exists but cannot be
        // opened or read is reported as damaged, not as missing.
        if (std::int64_t(bytes) != file.bytes || digest != file.sha256)
            return {Kind::unavailable,
                    0,
                    {},
                    "The built-in English speech model is damaged. Reinstall it with “" +
                        std::string(BuiltinSpeechModel::reinstallCommand) + "”."};
    }
    if (missing)
        return {Kind::unavailable,
                0,
                {},
                "The built-in English speech model isn’t installed. Install it with “" +
                    std::string(BuiltinSpeechModel::installCommand) + "”."};
    return {Kind::ready, 0, std::string(BuiltinSpeechModel::name), {}};
}

SpeechModelController::Services SpeechModelController::standardServices() {
    Services services;
    services.manifest = SpeechModelStore::manifest();
    return services;
}

// Fills in the services that were left empty, so the rest of the class calls these without asking.
// The fingerprint and legacy cleanup functions get no default and are tested where they are used.
SpeechModelController::SpeechModelController(Services services) : m_services(std::move(services)) {
    if (!m_services.install) m_services.install = SpeechModelStore::installer(m_services.installerConfiguration);
    // The last wait repeats once the list is used up: five failures in a row wait 5, 15, 60, 120
    // and 120 seconds.
    if (m_services.retrySchedule.waits.empty()) m_services.retrySchedule.waits = {5s, 15s, 60s, 120s};
    if (!m_services.pauseFor) m_services.pauseFor = [](std::chrono::milliseconds wait) { return wait; };
    if (!m_services.prewarm)
        m_services.prewarm = [](std::stop_token stop) {
            return SpeechService::prewarmDefaultModel(*SpeechHelperPool::shared(), installed_speech_configuration,
                                                      stop);
        };
    if (m_services.system.empty()) m_services.system = kernel_release();
    if (!m_services.builtinModel)
        m_services.builtinModel = []() -> std::optional<fs::path> {
            const auto configuration = installed_speech_configuration();
            // An installation that transcribes with something else gives no folder, which ends the
            // check with the state untouched.
            if (!configuration || !configuration->builtinRecognizer) return std::nullopt;
            return configuration->primary.model;
        };
    if (!m_services.builtinModelState) m_services.builtinModelState = builtin_model_state;
}

// The worker and the prewarm use this object, so they are joined while its members still exist.
SpeechModelController::~SpeechModelController() { stop(); }

void SpeechModelController::setOnStateChange(std::function<void(const State&)> callback) {
    const std::scoped_lock lock(m_mutex);
    m_onStateChange = std::move(callback);
}

void SpeechModelController::setOnReady(std::function<void()> callback) {
    const std::scoped_lock lock(m_mutex);
    m_onReady = std::move(callback);
}

SpeechModelController::State SpeechModelController::state() const {
    const std::scoped_lock lock(m_mutex);
    return m_state;
}

// Drops a state equal to the current one, and calls a copy of the callback after the lock is
// released, so the callback may itself call state() or tryAgain().
void SpeechModelController::setState(State state) {
    std::function<void(const State&)> callback;
    {
        const std::scoped_lock lock(m_mutex);
        if (m_state == state) return;
        m_state = state;
        callback = m_onStateChange;
    }
    if (callback) callback(state);
}

void SpeechModelController::start(const SpeechModelLaunch& launch) {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_hasWorker) {
            // The running check may already be past the files that changed, so it is asked for one
            // more round instead of a second thread being started.
            if (m_checkingBuiltin) m_recheckBuiltin = true;
            return;
        }
    }
    auto store = choose_speech_model_store(launch);
    // Configured even when there is no store, so that a store from an earlier start does not
    // remain in use.
    SpeechModelStore::configure(store);
    if (!store) {
        models_log("Shared model store disabled for this launch");
        return;
    }
    const auto location = SpeechModelStore::resolvedLocation(launch.environment);
    models_log("Shared model store: " + location.root.string() + " (" + std::string(kind_name(location.kind)) + ")");
    // Comes before the question of who manages the model: the old folder is also cleaned up when
    // the environment or the resources supply the model.
    cleanLegacyFolder(launch);
    if (!manages_speech_model(launch)) return;
    if (!m_services.manifest) {
        models_log("The speech model is not pinned in this build; only a model already in place is used");
        const std::scoped_lock lock(m_mutex);
        m_hasWorker = true;
        m_checkingBuiltin = true;
        // An earlier check that has finished leaves its thread joinable, and the assignment joins
        // it. That cannot deadlock under the lock, because clearing the flags under this same lock
        // is the old thread's last step.
        m_worker = std::jthread([this](std::stop_token stop) { checkBuiltinModel(stop); });
        return;
    }
    const std::scoped_lock lock(m_mutex);
    m_hasWorker = true;
    // The store and the manifest are moved or copied into the thread, which outlives this call and
    // its locals.
    m_worker = std::jthread([this, store = std::move(*store), manifest = *m_services.manifest](std::stop_token stop) {
        installLoop(stop, store, manifest);
    });
}

void SpeechModelController::cleanLegacyFolder(const SpeechModelLaunch& launch) {
    // Without a reader there is no way to know whether the cleanup was done, so it is not tried at
    // all.
    if (launch.defaultsSuiteActive || !m_services.readLegacyCleanupDone || m_services.readLegacyCleanupDone()) return;
    const std::scoped_lock lock(m_mutex);
    if (m_cleanup.joinable()) return;  // tried in this launch already
    // The thread gets copies of the folder description and the record function and does not touch
    // the controller.
    m_cleanup =
        std::jthread([legacy = m_services.legacyDirectory.value_or(legacy_speech_model_directory(launch.environment)),
                      done = m_services.writeLegacyCleanupDone] {
            const auto outcome = legacy.removeIfExactMatch();
            using Kind = model_store::LegacyModelDirectory::Outcome::Kind;
            switch (outcome.kind) {
            case Kind::removed:
                models_log("Legacy model cleanup: removed " + std::to_string(outcome.bytes) + " bytes");
                break;
            case Kind::absent: models_log("Legacy model cleanup: absent"); break;
            // A kept folder is tried again at the next launch.
            case Kind::kept: models_log("Legacy model cleanup: kept (" + outcome.reason + ")"); return;
            }
            // Reached for a removed or an absent folder; a kept one has returned above, so it is
            // not recorded as done.
            if (done) done();
        });
}

// Must not be called from a callback that runs on the worker, since a thread cannot join itself.
// Calling it without a start, or twice, does nothing more: threads that are not joinable are
// skipped.
void SpeechModelController::stop() {
    {
        const std::scoped_lock lock(m_mutex);
        m_worker.request_stop();
    }
    m_wake.notify_all();
    // Joined without the lock, which the worker still needs to change the state or to leave its
    // pause.
    if (m_worker.joinable()) m_worker.join();
    if (m_cleanup.joinable()) m_cleanup.join();
    // Only the worker starts a prewarm: with it gone, the prewarm is ours alone.
    m_prewarm.request_stop();
    if (m_prewarm.joinable()) m_prewarm.join();
    const std::scoped_lock lock(m_mutex);
    // With the flags cleared a later start() can run a new worker. The state itself is left as it
    // was.
    m_hasWorker = false;
    m_checkingBuiltin = false;
    m_recheckBuiltin = false;
    m_worker = {};
}

void SpeechModelController::tryAgain() {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_state.kind != State::Kind::retrying) return;
    }
    // Shown before the pause is ended: the other way round, the next attempt could already have
    // reported progress, and this zero would overwrite it.
    setState({State::Kind::downloading, 0});
    {
        const std::scoped_lock lock(m_mutex);
        m_pauseEnded = true;
    }
    m_wake.notify_all();
}

void SpeechModelController::report(const ModelInstaller::Phase& phase, int attempt) {
    // A total below 1 would divide by zero, and phases other than downloading have no fraction to
    // show. One byte of four gives 0.25.
    if (phase.kind != ModelInstaller::Phase::Kind::downloading || phase.total < 1) return;
    const double fraction = static_cast<double>(phase.completed) / static_cast<double>(phase.total);
    {
        // A late report of a failed or earlier attempt never covers the retry notice.
        const std::scoped_lock lock(m_mutex);
        if (attempt != m_attempt || m_state.kind == State::Kind::ready) return;
        // Remembered for the prewarm: after a download it runs even when the fingerprint is
        // unchanged.
        m_downloadedThisLaunch = true;
    }
    setState({State::Kind::downloading, fraction});
}

void SpeechModelController::pause(std::chrono::milliseconds wait, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // Ends at the timeout, at a stop request or when tryAgain() has set the flag. As the flag is
    // tested before waiting, a tryAgain() that came between the retry notice and this line still
    // counts.
    m_wake.wait_for(lock, stop, m_services.pauseFor(wait), [&] { return m_pauseEnded; });
    m_pauseEnded = false;
}

void SpeechModelController::installLoop(std::stop_token stop, ModelStore store, model_store::ModelManifest manifest) {
    // A failure here is only logged; the installation goes ahead without the bookkeeping.
    if (auto removed = SpeechModelStore::recordUsesAndCollectGarbage(store, manifest); !removed) {
        models_log("Model store bookkeeping failed: " + removed.error().message());
    } else if (!removed->empty()) {
        std::string names;
        for (const std::string& name : *removed) names += (names.empty() ? "" : ", ") + name;
        models_log("Removed unused models: " + names);
    }
    int failures = 0;
    while (!stop.stop_requested()) {
        int attempt = 0;
        {
            const std::scoped_lock lock(m_mutex);
            // The number rises at the start of an attempt and again when it fails: the first
            // attempt is 1, its failure makes it 2, the second attempt is 3. A report still
            // carrying 1 is then refused by report().
            attempt = ++m_attempt;
        }
        auto installed = m_services.install(
            store, manifest, [this, attempt](const ModelInstaller::Phase& phase) { report(phase, attempt); }, stop);
        if (installed) {
            models_log("Speech model ready at " + installed->string());
            setState({State::Kind::ready, 0});
            std::function<void()> onReady;
            bool downloaded = false;
            {
                const std::scoped_lock lock(m_mutex);
                onReady = m_onReady;
                downloaded = m_downloadedThisLaunch;
            }
            if (onReady) onReady();
            schedulePrewarm(*installed, downloaded);
            // Leaves m_hasWorker set, so start() does nothing more until stop() clears it. The
            // built-in check clears it itself.
            return;
        }
        // A cancelled installation is no failure: no retry notice is shown and no pause begins.
        if (installed.error().is_cancelled() || stop.stop_requested()) return;
        ++failures;
        {
            // Reports of the failed installer that arrive late carry an old attempt number. The pause begins
            // now, so a "Try Again" from the moment the retry notice shows ends it.
            const std::scoped_lock lock(m_mutex);
            ++m_attempt;
            m_pauseEnded = false;
        }
        models_log("Speech model download failed (" + std::to_string(failures) + "): " + installed.error().message());
        setState({State::Kind::retrying, 0});
        // The count starts at 1, so the first failure takes the first wait of the schedule.
        pause(m_services.retrySchedule.wait(failures), stop);
    }
}

void SpeechModelController::checkBuiltinModel(std::stop_token stop) {
    // A check is no install loop: a start while it runs asks for another, a later start checks again (a package
    // installed meanwhile, a changed environment).
    for (;;) {
        checkBuiltinModelOnce(stop);
        const std::scoped_lock lock(m_mutex);
        // Reading the request and clearing the flags happen under one lock. A start() therefore
        // either leaves its request before this line, or finds no worker and starts a new check;
        // none is lost in between.
        if (!m_recheckBuiltin || stop.stop_requested()) {
            m_hasWorker = false;
            m_checkingBuiltin = false;
            return;
        }
        m_recheckBuiltin = false;
    }
}

void SpeechModelController::checkBuiltinModelOnce(std::stop_token stop) {
    const std::optional<fs::path> folder = m_services.builtinModel();
    if (!folder || stop.stop_requested()) return;
    const State state = m_services.builtinModelState(*folder);
    // Hashing the files can take a while, so a stop that came meanwhile is honoured before
    // anything is published.
    if (stop.stop_requested()) return;
    // Compared before setState(), which makes the two equal. A repeated check with the same result
    // thus logs nothing, calls no ready callback and schedules no prewarm.
    const bool news = this->state() != state;
    setState(state);
    if (state.kind != State::Kind::ready) {
        if (news) models_log("Built-in English recognizer unavailable: " + state.message);
        return;
    }
    if (!news) return;
    models_log("Built-in English recognizer ready at " + folder->string());
    std::function<void()> onReady;
    {
        const std::scoped_lock lock(m_mutex);
        onReady = m_onReady;
    }
    if (onReady) onReady();
    // Nothing was downloaded, so the fingerprint alone decides.
    schedulePrewarm(*folder, false);
}

void SpeechModelController::schedulePrewarm(const fs::path& model, bool downloaded) {
    std::string fingerprint = prewarm_fingerprint(m_services.build, m_services.system, model);
    // Read without the lock because the worker alone starts a prewarm, and stop() touches it after
    // joining the worker. A finished prewarm stays joinable, so there is at most one until stop()
    // joins it.
    if (m_prewarm.joinable()) return;
    if (!downloaded && m_services.readFingerprint && m_services.readFingerprint() == fingerprint) return;
    m_prewarm = std::jthread(
        [this, fingerprint = std::move(fingerprint)](std::stop_token stop) { runPrewarm(stop, fingerprint); });
}

void SpeechModelController::runPrewarm(std::stop_token stop, std::string fingerprint) {
    {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The condition never becomes true, so this is a sleep of the prewarm delay that a stop
        // request cuts short. Its mutex is a local one, which keeps the controller usable
        // meanwhile.
        never.wait_for(lock, stop, m_services.prewarmDelay, [] { return false; });
    }
    if (stop.stop_requested()) return;
    const auto outcome = m_services.prewarm(stop);
    if (!outcome) return;
    switch (outcome->kind) {
    case PrewarmOutcome::Kind::ready:
        // Written on success alone: a failed or cancelled prewarm leaves the old fingerprint, and
        // a later launch tries again.
        if (m_services.writeFingerprint) m_services.writeFingerprint(fingerprint);
        // The log shows -1 when the helper gave no load time.
        models_log("Speech model prewarmed in " + std::to_string(outcome->loadMs.value_or(-1)) + " ms");
        break;
    case PrewarmOutcome::Kind::failed: models_log("Speech model prewarm failed: " + outcome->message); break;
    case PrewarmOutcome::Kind::cancelled: break;
    }
}

}  // namespace tessary::speech
