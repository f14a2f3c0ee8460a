#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelModels/language_models.hpp"
#include "QuorvelModels/llama_server_configuration.hpp"
#include "QuorvelModels/model_installer.hpp"
#include "TessaryApp/chat/models/chat_conversation.hpp"
#include "TessaryApp/editor/editor_store.hpp"

namespace tessary::app::chat {

// Whether the chat model can be used, and how far its download is. `needsSetup`: chat runs a model file of the
// user's own, and the file or the server program is missing (each says why in a sentence of its own).
struct ModelState {
    enum class Case {
        unavailable,
        checking,
        waiting,
        downloading,
        paused,
        verifying,
        failed,
        ready,
        notDownloaded,
        needsSetup
    };
    Case state = Case::notDownloaded;
    std::optional<model_store::LanguageModel> model;  // a built-in model's; none for the user's own file
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::string message;                             // unavailable, failed; needsSetup: the model file's, or empty
    std::string serverMessage;                       // needsSetup: the server program's, or empty
    std::optional<std::filesystem::path> weights;    // ready
    std::optional<std::filesystem::path> modelFile;  // the user's own model file (ready, needsSetup), when chosen

    [[nodiscard]] bool isReady() const { return state == Case::ready; }
    friend bool operator==(const ModelState&, const ModelState&) = default;
};

// Where the chat model comes from and how it is fetched.
struct ChatModelSource {
    // The model store of this launch; none switches the chat off.
    std::optional<model_store::ModelStore> store;
    model_store::LanguageModel model;
    // How downloads connect; none: the installer's own settings.
    std::optional<model_store::DownloadConfiguration> installerConfiguration;
    // The uses record written before each download keeps these manifests from the store's garbage collection.
    std::string appIdentifier;
    std::vector<model_store::ModelManifest> usedManifests;
    // Entry folders checked in full or installed by this process: not hashed again during the run. Shared by
    // the chats of all windows (`processVerifiedEntries`); main thread only.
    std::shared_ptr<std::set<std::string>> verifiedEntryPaths;
    // The GGUF file of the user's own chat model (the remembered choice, or TESSARY_CHAT_MODEL for a launch):
    // chat runs it in place of the built-in model. None: not chosen.
    std::optional<std::filesystem::path> ownModel{};
    // Finds the server program each time the state is derived for the user's own model; none: not looked for
    // (the transport then finds its own).
    std::function<model_store::LlamaServerLookup()> findServer{};
};

// The set of checked entry folders that every chat of this process shares.
[[nodiscard]] std::shared_ptr<std::set<std::string>> processVerifiedEntries();

// The chat model's availability: checking an installed model once per run, downloading and installing it with
// paced progress, pausing, resuming and cancelling. The store and its installer own every file; this only
// decides what the panel shows. Checks, downloads and discards run on threads of their own; their answers come
// back through the main queue, and each operation takes a new install token, so every late answer of an older
// one (or one that finds this object gone) is dropped without touching anything. Main thread only.
class ChatModelInstall {
public:
    // Told of every model state set, and whether it changed whether the model is ready.
    using OnChange = std::function<void(bool readinessChanged)>;

    ChatModelInstall(editor::MainQueue& main, OnChange onChange, std::function<void(const std::string&)> log);
    // Stops every check, download and discard thread and waits for it.
    ~ChatModelInstall();
    ChatModelInstall(const ChatModelInstall&) = delete;
    ChatModelInstall& operator=(const ChatModelInstall&) = delete;

    [[nodiscard]] const ModelState& modelState() const { return m_modelState; }
    void setModelState(ModelState state);
    // The chat model and its store; set before the first refresh of the model state.
    void setModelSource(ChatModelSource source);
    // None before it is set.
    [[nodiscard]] const ChatModelSource* modelSource() const { return m_source ? &*m_source : nullptr; }
    // Derives the model state from the store: installed and checked (a full check runs once per run of the
    // application, away from the main thread), partly downloaded, or not downloaded. Does nothing while a
    // check, download or discard runs.
    void refreshModelState();
    // Takes `file` as the user's own chat model: refused when it is no GGUF file (the earlier choice stays, and
    // while chat is not ready the state's message says why); otherwise it becomes the source's model (a running
    // check or download of the built-in model stops) and the state is derived again. The refusal's sentence, or
    // nothing when the file was taken.
    [[nodiscard]] std::optional<std::string> chooseModelFile(const std::filesystem::path& file);
    // Starts or resumes the model's download and installation.
    void startDownload();
    // Stops the running download, keeping its partial bytes (the state becomes paused).
    void pauseDownload();
    // Stops the download and deletes its partial bytes.
    void cancelDownload();
    // Whether a check, download or discard runs.
    [[nodiscard]] bool isInstalling() const { return m_installTask != nullptr; }
    // Ends every check, download and discard for good: none reports any more, and none starts.
    void shutdown();
    // The clock download progress is paced by.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

private:
    struct Life;
    struct InstallTask;
    using InstallDone = std::function<void(ChatModelInstall&)>;

    void checkInstalledModel();
    // The state of the user's own model file and the server program: ready when both are there.
    [[nodiscard]] ModelState ownModelState() const;
    void installerDidReport(const model_store::ModelInstaller::Phase& phase, const model_store::LanguageModel& model,
                            std::uint64_t token);
    // Runs `work` on a thread of its own; its answer comes back on the main queue, and runs only while
    // `token` is still the install token.
    std::shared_ptr<InstallTask> startInstallTask(std::uint64_t token,
                                                  std::function<InstallDone(std::stop_token)> work);
    void installTaskEnded(const InstallTask* task);
    // Asks every check, download and discard thread to stop; none counts as running any more.
    void stopInstallTasks();
    void downloaded(const model_store::LanguageModel& model, const model_store::Result<std::filesystem::path>& result);
    std::uint64_t newInstallToken() { return ++m_installToken; }

    editor::MainQueue& m_main;
    OnChange m_onChange;
    std::function<void(const std::string&)> m_log;
    ModelState m_modelState;
    std::optional<ChatModelSource> m_source;
    bool m_isShutDown = false;
    std::uint64_t m_installToken = 0;  // every late answer of a check, download or discard compares it
    std::shared_ptr<InstallTask> m_installTask;
    // Every check, download and discard thread still running, the current one among them; each is joined when
    // its answer comes back.
    std::vector<std::shared_ptr<InstallTask>> m_installTasks;
    ProgressThrottle m_throttle;
    std::shared_ptr<Life> m_life;  // the posted answers hold it weakly: a late one finds the object gone
};

}  // namespace tessary::app::chat
