#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "QuorvelModels/model_installer.hpp"
#include "QuorvelModels/model_store.hpp"
#include "TessaryProject/speech/picture_model.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::speech {

// The user's dismissal of the picture-search offer, kept in the application's defaults
// ("PictureSearchOfferDismissed"); writing false removes the key.
struct OfferDismissal {
    static constexpr std::string_view key = "PictureSearchOfferDismissed";
    std::function<bool()> read;
    std::function<void(bool)> write;
};

// Owns the download of the picture model for the whole application: whether it is installed, partly
// downloaded, downloading, verifying, waiting for another application, failed or not offered; installs,
// pauses, resumes and discards it in the shared model store and records that the application uses it.
//
// Its public calls come from one thread (the window's main thread) and never wait. Installs and discards run
// on threads of their own; each carries the token of the call that started it, and its reports and result
// count only while that token is current. A new install or discard stops the one it replaces and lets it end
// before touching the store, so two never work on the same files. The change and ready callbacks may come
// from those threads, never under the lock.
class PictureModelController {
public:
    struct State {
        enum class Kind { downloading, paused, failed, unavailable, notDownloaded, waiting, verifying, ready };
        Kind kind = Kind::unavailable;
        std::int64_t received = 0;  // downloading: bytes so far; paused: bytes kept
        std::int64_t total = 0;     // downloading: bytes in all
        std::string message;        // failed: shown to the user

        friend bool operator==(const State&, const State&) = default;
    };

    using Install = SpeechModelStore::Install;

    // What the controller reaches outside itself; tests replace parts.
    struct Services {
        Install install;  // default: the store's installer with `installerConfiguration`
        std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
        // The downloads' configuration (trusted certificates, limits); default: the installer's own.
        std::optional<model_store::DownloadConfiguration> installerConfiguration;
    };

    // State from the store at once: unavailable without a model or a store.
    PictureModelController(std::optional<PictureModel> model, std::optional<model_store::ModelStore> store,
                           OfferDismissal dismissal, Services services = {});
    PictureModelController(const PictureModelController&) = delete;
    PictureModelController& operator=(const PictureModelController&) = delete;
    // Stops every install and discard and waits for them.
    ~PictureModelController();

    // Called after every change of state and by `dismissOffer` ("com.tessary.pictureModelControllerDidChange").
    void setOnChange(std::function<void()> callback);
    // Called after a successful install ("com.tessary.pictureModelBecameReady").
    void setOnModelReady(std::function<void()> callback);

    // Works the state out from the store; nothing while an install or discard runs.
    void refresh();
    // Starts or restarts the install ("Download", "Resume", "Try Again"); nothing without a model or store.
    void download();
    // Stops the running install and keeps its files: the state becomes paused with the bytes kept.
    void pause();
    // Stops any install and deletes the partial download ("Cancel Download").
    void discard();
    // "Not Now": remembers the dismissal; a failure becomes notDownloaded.
    void dismissOffer();
    // "Search What Videos Show…": forgets the dismissal and tells the listeners, so the offer shows again.
    void takeBackDismissal();

    [[nodiscard]] State state() const;
    [[nodiscard]] const std::optional<PictureModel>& model() const { return m_model; }
    // Whether an install or discard is running.
    [[nodiscard]] bool isInstalling() const;
    [[nodiscard]] bool isOfferDismissed() const { return m_dismissal.read && m_dismissal.read(); }

private:
    // Sets the state and says whether it changed; the caller notifies outside the lock.
    [[nodiscard]] bool setStateLocked(State state);
    void notifyChange() const;
    void handlePhase(const model_store::ModelInstaller::Phase& phase, std::uint64_t token);
    void finishInstall(const model_store::Result<std::filesystem::path>& result, std::uint64_t token);
    void runInstall(std::stop_token stop, std::uint64_t token);
    void runDiscard(std::uint64_t token);
    // Replaces the task: the new one first waits for the replaced one, which the caller has stopped. Lock held.
    void replaceTask(std::function<void(std::stop_token)> body);

    const std::optional<PictureModel> m_model;
    const std::optional<model_store::ModelStore> m_store;
    const OfferDismissal m_dismissal;
    Services m_services;

    mutable std::mutex m_mutex;  // guards every member below
    State m_state;
    std::function<void()> m_onChange;
    std::function<void()> m_onModelReady;
    std::uint64_t m_token = 0;  // the current install or discard; a new one for each
    bool m_installing = false;  // an install or discard of the current token runs
    std::optional<std::chrono::steady_clock::time_point> m_lastProgress;
    // The latest install or discard; it holds the one it replaced until that has ended.
    std::jthread m_task;  // last: stopped and joined first
};

}  // namespace tessary::speech
