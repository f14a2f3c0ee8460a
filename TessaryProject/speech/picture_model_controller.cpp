#include "TessaryProject/speech/picture_model_controller.hpp"

#include <algorithm>

#include "TessaryProject/speech/speech_log.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using model_store::ModelInstaller;
using Kind = PictureModelController::State::Kind;
using namespace std::chrono_literals;

// Progress is shown at most four times a second while a download runs.
constexpr auto kProgressInterval = 250ms;

PictureModelController::State simple(Kind kind) { return {kind, 0, 0, {}}; }

}  // namespace

PictureModelController::PictureModelController(std::optional<PictureModel> model,
                                               std::optional<model_store::ModelStore> store, OfferDismissal dismissal,
                                               Services services)
    : m_model(std::move(model)),
      m_store(std::move(store)),
      m_dismissal(std::move(dismissal)),
      m_services(std::move(services)) {
    if (!m_services.install) m_services.install = SpeechModelStore::installer(m_services.installerConfiguration);
    if (!m_services.now) m_services.now = [] { return std::chrono::steady_clock::now(); };
    refresh();
}

PictureModelController::~PictureModelController() {
    std::jthread task;
    {
        const std::scoped_lock lock(m_mutex);
        task = std::move(m_task);
        m_onChange = nullptr;
        m_onModelReady = nullptr;
    }
    // Every replaced task was stopped when it was replaced, and the latest one joins the one before it: joining
    // the latest waits for them all. The task takes the lock while it ends, so it is joined outside it.
    task.request_stop();
    if (task.joinable()) task.join();
}

void PictureModelController::setOnChange(std::function<void()> callback) {
    const std::scoped_lock lock(m_mutex);
    m_onChange = std::move(callback);
}

void PictureModelController::setOnModelReady(std::function<void()> callback) {
    const std::scoped_lock lock(m_mutex);
    m_onModelReady = std::move(callback);
}

PictureModelController::State PictureModelController::state() const {
    const std::scoped_lock lock(m_mutex);
    return m_state;
}

bool PictureModelController::isInstalling() const {
    const std::scoped_lock lock(m_mutex);
    return m_installing;
}

bool PictureModelController::setStateLocked(State state) {
    if (m_state == state) return false;
    m_state = std::move(state);
    return true;
}

void PictureModelController::notifyChange() const {
    std::function<void()> callback;
    {
        const std::scoped_lock lock(m_mutex);
        callback = m_onChange;
    }
    if (callback) callback();
}

void PictureModelController::replaceTask(std::function<void(std::stop_token)> body) {
    m_task.request_stop();
    // The new thread owns the replaced one, so an ended thread is let go as soon as its successor starts, and
    // the caller never waits for a download to notice its stop.
    m_task = std::jthread([previous = std::move(m_task), body = std::move(body)](std::stop_token stop) mutable {
        if (previous.joinable()) previous.join();
        body(stop);
    });
}

void PictureModelController::refresh() {
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        if (m_installing) return;
        if (!m_model || !m_store) {
            changed = setStateLocked(simple(Kind::unavailable));
        } else if (m_store->installedEntry(m_model->manifest)) {
            changed = setStateLocked(simple(Kind::ready));
        } else if (const std::int64_t partial = m_store->partialBytes(m_model->manifest); partial > 0) {
            changed = setStateLocked({Kind::paused, partial, 0, {}});
        } else if (m_state.kind != Kind::failed) {
            // A failure's message stays until something else happens.
            changed = setStateLocked(simple(Kind::notDownloaded));
        }
    }
    if (changed) notifyChange();
}

void PictureModelController::download() {
    if (!m_model || !m_store) return;
    std::uint64_t token = 0;
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        m_task.request_stop();  // the replaced install ends before the new one starts (below)
        token = ++m_token;
        m_installing = false;
        m_lastProgress.reset();
        changed = setStateLocked(
            {Kind::downloading, m_store->partialBytes(m_model->manifest), m_model->manifest.totalBytes(), {}});
    }
    if (m_dismissal.write) m_dismissal.write(false);
    if (changed) notifyChange();

    // The uses list keeps the model from the store's garbage collection while this application wants it.
    std::vector<model_store::ModelManifest> uses = SpeechModelStore::usedManifests();
    std::erase(uses, m_model->manifest);
    uses.push_back(m_model->manifest);
    if (auto recorded = m_store->recordUses(std::string(SpeechModelStore::appIdentifier), uses); !recorded) {
        {
            const std::scoped_lock lock(m_mutex);
            changed = setStateLocked(
                {Kind::failed, 0, 0, "The model store couldn’t be updated: " + recorded.error().message()});
        }
        if (changed) notifyChange();
        return;
    }

    const std::scoped_lock lock(m_mutex);
    if (token != m_token) return;  // a later call took over meanwhile
    m_installing = true;
    replaceTask([this, token](std::stop_token stop) { runInstall(stop, token); });
}

void PictureModelController::runInstall(std::stop_token stop, std::uint64_t token) {
    // Paused or replaced while the previous task was still ending: nothing to start.
    if (stop.stop_requested()) return finishInstall(std::unexpected(model_store::Error::cancelled()), token);
    auto result = m_services.install(
        *m_store, m_model->manifest, [this, token](const ModelInstaller::Phase& phase) { handlePhase(phase, token); },
        stop);
    finishInstall(result, token);
}

void PictureModelController::handlePhase(const ModelInstaller::Phase& phase, std::uint64_t token) {
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        if (token != m_token || !m_installing) return;
        switch (phase.kind) {
        case ModelInstaller::Phase::Kind::checking:
        case ModelInstaller::Phase::Kind::ready: return;  // the install's result reports readiness
        case ModelInstaller::Phase::Kind::waitingForAnotherApp: changed = setStateLocked(simple(Kind::waiting)); break;
        case ModelInstaller::Phase::Kind::verifying: changed = setStateLocked(simple(Kind::verifying)); break;
        case ModelInstaller::Phase::Kind::downloading: {
            const auto now = m_services.now();
            // The first report after another state and the completing one always show.
            if (m_state.kind == Kind::downloading && phase.completed < phase.total && m_lastProgress &&
                now - *m_lastProgress < kProgressInterval)
                return;
            m_lastProgress = now;
            changed = setStateLocked({Kind::downloading, phase.completed, phase.total, {}});
            break;
        }
        }
    }
    if (changed) notifyChange();
}

void PictureModelController::finishInstall(const model_store::Result<fs::path>& result, std::uint64_t token) {
    bool changed = false;
    std::function<void()> ready;
    {
        const std::scoped_lock lock(m_mutex);
        if (token != m_token) return;
        m_installing = false;
        if (result) {
            models_log("installed " + m_model->id);
            changed = setStateLocked(simple(Kind::ready));
            ready = m_onModelReady;
        } else if (result.error().is_cancelled()) {
            changed = setStateLocked({Kind::paused, m_store->partialBytes(m_model->manifest), 0, {}});
        } else {
            models_log("picture model download failed: " + result.error().message());
            changed = setStateLocked({Kind::failed, 0, 0, "The download stopped: " + result.error().message()});
        }
    }
    if (changed) notifyChange();
    if (ready) ready();
}

void PictureModelController::pause() {
    const std::scoped_lock lock(m_mutex);
    // The token stays: the stopped install still reports, and ends paused.
    if (m_installing) m_task.request_stop();
}

void PictureModelController::discard() {
    if (!m_model || !m_store) return;
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        const std::uint64_t token = ++m_token;
        changed = setStateLocked(simple(Kind::notDownloaded));
        m_installing = true;
        // The partial files are deleted only once the stopped install has let go of them.
        replaceTask([this, token](std::stop_token) { runDiscard(token); });
    }
    if (changed) notifyChange();
}

void PictureModelController::runDiscard(std::uint64_t token) {
    std::optional<std::string> failure;
    if (auto discarded = m_store->discardPartial(m_model->manifest); !discarded) {
        models_log("discarding the partial picture model failed: " + discarded.error().message());
        failure = "The partial download wasn’t deleted: " + discarded.error().message();
    }
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        if (token != m_token) return;
        m_installing = false;
        changed = setStateLocked(failure ? State{Kind::failed, 0, 0, *failure} : simple(Kind::notDownloaded));
    }
    if (changed) notifyChange();
}

void PictureModelController::dismissOffer() {
    if (m_dismissal.write) m_dismissal.write(true);
    bool changed = false;
    {
        const std::scoped_lock lock(m_mutex);
        if (m_state.kind == Kind::failed) changed = setStateLocked(simple(Kind::notDownloaded));
    }
    if (changed) notifyChange();
    // Listeners read the dismissal again even when the state stayed.
    notifyChange();
}

void PictureModelController::takeBackDismissal() {
    if (m_dismissal.write) m_dismissal.write(false);
    notifyChange();
}

}  // namespace tessary::speech
