#include "TessaryApp/chat/models/chat_model_install.hpp"

#include <filesystem>

#include "QuorvelModels/gguf_model_file.hpp"
#include "TessaryApp/core/chat/chat_error.hpp"

namespace tessary::app::chat {

using model_store::LanguageModel;
using model_store::ModelInstaller;
using model_store::ModelStore;
using tessary::chat::ChatError;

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

struct ChatModelInstall::Life {
    ChatModelInstall* install;
};

// One check, download or discard on a thread of its own.
struct ChatModelInstall::InstallTask {
    std::shared_future<void> finished;  // ready once the work is done, before its answer is posted
    std::jthread thread;                // last: stopped and joined first
};

ChatModelInstall::ChatModelInstall(editor::MainQueue& main, OnChange onChange,
                                   std::function<void(const std::string&)> log)
    : m_main(main),
      m_onChange(std::move(onChange)),
      m_log(std::move(log)),
      m_life(std::make_shared<Life>(Life{this})) {}

ChatModelInstall::~ChatModelInstall() {
    m_life.reset();
    stopInstallTasks();
    m_installTasks.clear();  // joins
}

void ChatModelInstall::setModelState(ModelState state) {
    const bool wasReady = m_modelState.isReady();
    m_modelState = std::move(state);
    if (m_onChange) m_onChange(wasReady != m_modelState.isReady());
}

void ChatModelInstall::shutdown() {
    m_isShutDown = true;
    // No check, download or discard reports any more; their threads end at their next stop check.
    newInstallToken();
    stopInstallTasks();
}

void ChatModelInstall::setModelSource(ChatModelSource source) {
    if (!source.verifiedEntryPaths) source.verifiedEntryPaths = processVerifiedEntries();
    m_source = std::move(source);
}

std::shared_ptr<ChatModelInstall::InstallTask> ChatModelInstall::startInstallTask(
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
            ChatModelInstall& self = *alive->install;
            self.installTaskEnded(key);
            if (token != self.m_installToken) return;
            self.m_installTask.reset();
            if (done) done(self);
        });
    });
    m_installTasks.push_back(task);
    return task;
}

void ChatModelInstall::installTaskEnded(const InstallTask* task) {
    // The thread posted its last answer and is ending: it is joined here (or when the current task is replaced).
    std::erase_if(m_installTasks, [&](const std::shared_ptr<InstallTask>& running) { return running.get() == task; });
}

void ChatModelInstall::stopInstallTasks() {
    for (auto& task : m_installTasks) task->thread.request_stop();
    m_installTask.reset();
}

void ChatModelInstall::refreshModelState() {
    if (m_installTask) return;
    // A built-in model whose pin is a placeholder can never install, so chat runs the user's own file. That file
    // and the server program are looked at anew each time (nothing is hashed): either may have come or gone.
    if (m_source && m_source->store && (m_source->ownModel || !m_source->model.isDownloadable()))
        return setModelState(ownModelState());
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

ModelState ChatModelInstall::ownModelState() const {
    ModelState state = stateOf(ModelState::Case::needsSetup, std::nullopt);
    state.modelFile = m_source->ownModel;
    if (!m_source->ownModel)
        state.message = std::string(model_store::kNoModelFileSentence);
    else if (auto refusal = model_store::gguf_model_file_refusal(*m_source->ownModel))
        state.message = refusal->sentence;
    if (m_source->findServer) state.serverMessage = m_source->findServer().missingSentence;
    if (!state.message.empty() || !state.serverMessage.empty()) return state;
    state.state = ModelState::Case::ready;
    state.weights = m_source->ownModel;
    return state;
}

std::optional<std::string> ChatModelInstall::chooseModelFile(const std::filesystem::path& file) {
    if (!m_source || m_isShutDown) return std::nullopt;
    if (auto refusal = model_store::gguf_model_file_refusal(file)) {
        // The earlier choice still counts. While chat is not ready (and nothing is being fetched) the reason
        // shows where the choice was made.
        if (!m_modelState.isReady() && !m_installTask) {
            ModelState refused = m_modelState;
            refused.state = ModelState::Case::needsSetup;
            refused.modelFile = m_source->ownModel;
            refused.message = refusal->sentence;
            setModelState(std::move(refused));
        }
        return std::move(refusal->sentence);
    }
    // A check or download of the built-in model ends; its answer is dropped by the new token.
    if (m_installTask) m_installTask->thread.request_stop();
    newInstallToken();
    m_installTask.reset();
    m_source->ownModel = file;
    if (!m_source->store)
        setModelState(stateOf(ModelState::Case::unavailable, std::nullopt,
                              ChatError::of(ChatError::Case::noModelStore).description()));
    else
        setModelState(ownModelState());
    return std::nullopt;
}

void ChatModelInstall::checkInstalledModel() {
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
        return [store, model, path, outcome = std::move(outcome)](ChatModelInstall& self) {
            if (!outcome) return self.setModelState(stateOf(ModelState::Case::failed, model, failedCheck(model)));
            if (!*outcome) return self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
            self.m_source->verifiedEntryPaths->insert(path);
            if (auto weights = model.installedWeights(store)) return self.setModelState(readyState(model, *weights));
            self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
        };
    });
}

void ChatModelInstall::startDownload() {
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
                if (auto alive = life.lock()) alive->install->installerDidReport(phase, model, token);
            });
        });
    m_throttle.reset();
    m_installTask = startInstallTask(token, [installer, model](std::stop_token stop) -> InstallDone {
        auto outcome = installer->installNow(stop);
        return [model, outcome = std::move(outcome)](ChatModelInstall& self) { self.downloaded(model, outcome); };
    });
}

void ChatModelInstall::downloaded(const LanguageModel& model,
                                  const model_store::Result<std::filesystem::path>& result) {
    const ModelStore& store = *m_source->store;
    if (!result && result.error().is_cancelled())
        return setModelState(progressState(ModelState::Case::paused, model, store.partialBytes(model.manifest)));
    if (!result) {
        if (m_log) m_log("download failed: " + result.error().message());
        return setModelState(stateOf(ModelState::Case::failed, model,
                                     "The download stopped: " + result.error().message() + " Resume to continue."));
    }
    m_source->verifiedEntryPaths->insert(store.entryPath(model.manifest).string());
    if (auto weights = model.installedWeights(store)) {
        setModelState(readyState(model, *weights));
        if (m_log) m_log("installed " + model.id);
        return;
    }
    // Installed, yet the weights are gone (removed from outside meanwhile): the last phase shown would stay for
    // ever, so say so and offer the download again.
    setModelState(stateOf(ModelState::Case::failed, model,
                          "The " + model.displayName +
                              " was installed, but its weights file is missing. Download it again to use chat."));
}

void ChatModelInstall::pauseDownload() {
    if (m_installTask) m_installTask->thread.request_stop();
}

void ChatModelInstall::installerDidReport(const ModelInstaller::Phase& phase, const LanguageModel& model,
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

void ChatModelInstall::cancelDownload() {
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
        return [failure, model](ChatModelInstall& self) {
            if (!failure) return self.setModelState(stateOf(ModelState::Case::notDownloaded, model));
            self.setModelState(stateOf(ModelState::Case::failed, std::nullopt,
                                       "The partial download wasn\u2019t deleted: " + *failure));
        };
    });
}

}  // namespace tessary::app::chat
