// The chat model's availability: checking an installed model once per run, downloading and installing it with
// paced progress, pausing, resuming and cancelling. The store and its installer own every file; this only
// decides what the panel shows. Each operation takes a new install token; every late answer of an older one is
// dropped without touching anything.

#include <filesystem>

#include "TessaryApp/view-models/chat_controller.hpp"

namespace tessary::app::chat {

using model_store::LanguageModel;
using model_store::ModelInstaller;
using model_store::ModelStore;

namespace {

ModelState stateOf(ModelState::Case state, std::optional<LanguageModel> model, std::string message = {}) {
    ModelState result;
    result.state = state;
    result.model = std::move(model);
    result.message = std::move(message);
    return result;
}

ModelState readyState(const LanguageModel& model, std::filesystem::path weights) {
    ModelState result = stateOf(ModelState::Case::ready, model);
    result.weights = std::move(weights);
    return result;
}

ModelState progressState(ModelState::Case state, const LanguageModel& model, std::int64_t completed,
                         std::int64_t total = 0) {
    ModelState result = stateOf(state, model);
    result.completed = completed;
    result.total = total;
    return result;
}

std::string failedCheck(const LanguageModel& model) {
    return "The downloaded " + model.displayName + " didn\u2019t pass its check. Download it again to use chat.";
}

}  // namespace

std::shared_ptr<std::set<std::string>> processVerifiedEntries() {
    // Main thread only, like every chat controller that reads it.
    static const auto entries = std::make_shared<std::set<std::string>>();
    return entries;
}

// One check, download or discard on a thread of its own.
struct ChatController::InstallTask {
    std::shared_future<void> finished;  // ready once the work is done, before its answer is posted
    std::jthread thread;                // last: stopped and joined first
};

void ChatController::setModelSource(ChatModelSource source) {
    if (!source.verifiedEntryPaths) source.verifiedEntryPaths = processVerifiedEntries();
    m_source = std::move(source);
}

std::shared_ptr<ChatController::InstallTask> ChatController::startInstallTask(
    std::uint64_t token, std::function<InstallDone(std::stop_token)> work) {
    auto task = std::make_shared<InstallTask>();
    auto finished = std::make_shared<std::promise<void>>();
    task->finished = finished->get_future().share();
    std::weak_ptr<Life> life = m_life;
    editor::MainQueue& main = m_main;
    const InstallTask* key = task.get();
    task->thread = std::jthread([work = std::move(work), finished, life, &main, key, token](std::stop_token stop) {
        InstallDone done = work(stop);
        finished->set_value();
        main.post([life, key, token, done = std::move(done)] {
            auto alive = life.lock();
            if (!alive) return;
            ChatController& self = *alive->controller;
            self.installTaskEnded(key);
            if (token != self.m_installToken) return;
            self.m_installTask.reset();
            if (done) done(self);
        });
    });
    m_installTasks.push_back(task);
    return task;
}

void ChatController::installTaskEnded(const InstallTask* task) {
    // The thread posted its last answer and is ending: it is joined here (or when the current task is replaced).
    std::erase_if(m_installTasks, [&](const std::shared_ptr<InstallTask>& running) { return running.get() == task; });
}

void ChatController::stopInstallTasks() {
    for (auto& task : m_installTasks) task->thread.request_stop();
    m_installTask.reset();
}

void ChatController::refreshModelState() {
    if (m_installTask) return;
    if (m_modelState.isReady() && m_modelState.weights) {
        std::error_code error;
        if (std::filesystem::is_regular_file(*m_modelState.weights, error)) return;
    }
    if (!m_source || !m_source->store)
        return setModelState(stateOf(ModelState::Case::unavailable, std::nullopt,
                                     ChatError::of(ChatError::Case::noModelStore).description()));
    const LanguageModel& model = m_source->model;
    if (!m_source->store->installedEntry(model.manifest)) {
        const std::int64_t partial = m_source->store->partialBytes(model.manifest);
        if (partial < 1) return setModelState(stateOf(ModelState::Case::notDownloaded, model));
        return setModelState(progressState(ModelState::Case::paused, model, partial));
    }
    checkInstalledModel();
}

void ChatController::checkInstalledModel() {
    const ModelStore store = *m_source->store;
    const LanguageModel model = m_source->model;
    const std::string path = store.entryPath(model.manifest).string();
    if (m_source->verifiedEntryPaths->contains(path))
        if (auto weights = model.installedWeights(store)) return setModelState(readyState(model, *weights));
    setModelState(stateOf(ModelState::Case::checking, model));
    const std::uint64_t token = newInstallToken();
    // The full check reads and hashes the whole model: never on the main thread.
    m_installTask = startInstallTask(token, [store, model, path](std::stop_token stop) -> InstallDone {
        auto outcome = store.verifiedEntry(model.manifest, stop);
        return [store, model, path, outcome = std::move(outcome)](ChatController& self) {
            if (!outcome) return self.setModelState(stateOf(ModelState::Case::failed, model, failedCheck(model)));
            if (!*outcome) return self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
            self.m_source->verifiedEntryPaths->insert(path);
            if (auto weights = model.installedWeights(store)) return self.setModelState(readyState(model, *weights));
            self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
        };
    });
}

void ChatController::startDownload() {
    if (!m_source || !m_source->store || m_isShutDown) return;
    // A running check, download or discard ends; its answer is dropped by the new token.
    if (m_installTask) m_installTask->thread.request_stop();
    const std::uint64_t token = newInstallToken();
    const ModelStore store = *m_source->store;
    const LanguageModel model = m_source->model;
    setModelState(
        progressState(ModelState::Case::downloading, model, store.partialBytes(model.manifest), model.weights().bytes));
    if (auto recorded = store.recordUses(m_source->appIdentifier, m_source->usedManifests); !recorded) {
        // No download starts. The replaced task's answer will be dropped, so it no longer counts as running:
        // otherwise every later refresh would wait for an answer that never arrives.
        m_installTask.reset();
        return setModelState(stateOf(ModelState::Case::failed, model,
                                     "The model store couldn\u2019t be updated: " + recorded.error().message()));
    }
    std::weak_ptr<Life> life = m_life;
    editor::MainQueue& main = m_main;
    auto installer = std::make_shared<ModelInstaller>(
        store, model.manifest, m_source->installerConfiguration.value_or(ModelInstaller::defaultConfiguration()),
        [life, &main, model, token](const ModelInstaller::Phase& phase) {
            // The installing thread: the phase is shown from the main queue, in the order reported.
            main.post([life, model, token, phase] {
                if (auto alive = life.lock()) alive->controller->installerDidReport(phase, model, token);
            });
        });
    m_throttle.reset();
    m_installTask = startInstallTask(token, [installer, model](std::stop_token stop) -> InstallDone {
        auto outcome = installer->installNow(stop);
        return [model, outcome = std::move(outcome)](ChatController& self) { self.downloaded(model, outcome); };
    });
}

void ChatController::downloaded(const LanguageModel& model, const model_store::Result<std::filesystem::path>& result) {
    const ModelStore& store = *m_source->store;
    if (!result && result.error().is_cancelled())
        return setModelState(progressState(ModelState::Case::paused, model, store.partialBytes(model.manifest)));
    if (!result) {
        if (log) log("download failed: " + result.error().message());
        return setModelState(stateOf(ModelState::Case::failed, model,
                                     "The download stopped: " + result.error().message() + " Resume to continue."));
    }
    m_source->verifiedEntryPaths->insert(store.entryPath(model.manifest).string());
    if (auto weights = model.installedWeights(store)) {
        setModelState(readyState(model, *weights));
        if (log) log("installed " + model.id);
        return;
    }
    // Installed, yet the weights are gone (removed from outside meanwhile): the last phase shown would stay for
    // ever, so say so and offer the download again.
    setModelState(stateOf(ModelState::Case::failed, model,
                          "The " + model.displayName +
                              " was installed, but its weights file is missing. Download it again to use chat."));
}

void ChatController::pauseDownload() {
    if (m_installTask) m_installTask->thread.request_stop();
}

void ChatController::installerDidReport(const ModelInstaller::Phase& phase, const LanguageModel& model,
                                        std::uint64_t token) {
    if (token != m_installToken || !m_installTask) return;
    using Kind = ModelInstaller::Phase::Kind;
    switch (phase.kind) {
    case Kind::downloading: {
        const bool wasDownloading = m_modelState.state == ModelState::Case::downloading;
        if (!m_throttle.admit(wasDownloading, phase.completed, phase.total, now())) return;
        return setModelState(progressState(ModelState::Case::downloading, model, phase.completed, phase.total));
    }
    case Kind::waitingForAnotherApp: return setModelState(stateOf(ModelState::Case::waiting, model));
    case Kind::verifying: return setModelState(stateOf(ModelState::Case::verifying, model));
    case Kind::checking:
    case Kind::ready: return;  // the task's end sets the final state
    }
}

void ChatController::cancelDownload() {
    if (!m_source || !m_source->store || m_isShutDown) return;
    const LanguageModel model = m_modelState.model ? *m_modelState.model : m_source->model;
    const std::shared_ptr<InstallTask> old = m_installTask;
    const std::uint64_t token = newInstallToken();
    if (old) old->thread.request_stop();
    setModelState(stateOf(ModelState::Case::notDownloaded, model));
    const ModelStore store = *m_source->store;
    std::shared_future<void> oldFinished = old ? old->finished : std::shared_future<void>();
    m_installTask = startInstallTask(token, [store, model, oldFinished](std::stop_token) -> InstallDone {
        // The installer must not be writing into the partial download while it is removed.
        if (oldFinished.valid()) oldFinished.wait();
        auto discarded = store.discardPartial(model.manifest);
        std::optional<std::string> failure;
        if (!discarded) failure = discarded.error().message();
        return [failure, model](ChatController& self) {
            if (!failure) return self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
            self.setModelState(stateOf(ModelState::Case::failed, std::nullopt,
                                       "The partial download wasn\u2019t deleted: " + *failure));
        };
    });
}

}  // namespace tessary::app::chat
