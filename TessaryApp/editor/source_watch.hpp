#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/project_services.hpp"
#include "TessaryApp/editor/store_tasks.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/asset.hpp"

namespace tessary::media {
class MediaComposition;
}

namespace tessary::editor {

// The open project's way back to its sources: scans for the linked files that went missing or unreadable, the
// check of a playing composition's files (deleted, moved or rewritten under it), the search for files that moved
// and their relink, and the relink of a file chosen by hand once its contents match the recorded ones. The reads
// block, so they run on threads of the watch's own: scans and checks on one, hashing and searching on another, so
// that a long search never holds a check up. Every answer comes on the main queue while the same project is open;
// a project opened or closed meanwhile ends the work without a word. Main queue only.
class SourceWatch {
public:
    // A composition's source that failed its check, and the project's sources found unavailable then.
    struct Problem {
        std::shared_ptr<const media::MediaComposition> composition;
        OperationError error;
        std::optional<std::string> assetID;  // the source the failure names
        std::vector<model::Asset> unavailable;
    };
    // Sources found where they moved to and relinked there.
    struct Reconnected {
        std::vector<model::Asset> assets;  // as they were before, in the order relinked
        SnapshotPtr snapshot;              // the project after the last relink
    };
    struct Host {
        std::function<std::shared_ptr<ProjectEditorStore>()> store;  // the open project's, none while closing
        std::function<std::shared_ptr<ProjectServices>()> services;  // the open project's
        std::function<SnapshotPtr()> snapshot;                       // the newest snapshot of the open project
        std::function<void(const Problem&)> unavailable;             // a checked composition's source failed
    };
    using Playing = std::function<std::shared_ptr<const media::MediaComposition>()>;

    SourceWatch(MainQueue& main, EditChain& edits, StoreTasks& tasks, Host host);
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Scans the sources `snapshot`'s clips and media overlays use in the open project's folder; `found` gets the
    // unavailable ones in project order.
    void findUnavailable(SnapshotPtr snapshot, std::function<void(std::vector<model::Asset>)> found);

    // What a driver is playing now (none while paused); every tick checks its sources. Unset: nothing plays.
    void follow(Playing playing) { m_playing = std::move(playing); }
    // The periodic check: the playing composition's sources, unless a check is running.
    void tick();
    // Checks `composition`'s sources now, or right after the check running now. A source that fails goes to the
    // host with what a scan then found, unless the check was cancelled.
    void check(std::shared_ptr<const media::MediaComposition> composition);
    [[nodiscard]] bool isChecking() const;

    // Searches for the files of `candidates` near where they were and relinks each one found, one commit each,
    // as a store task (closing and switching projects wait for it). `done` gets what was relinked when anything
    // was; nothing found, a failed relink or a cancelled search says nothing. Nothing while a search runs.
    void reconnectMoved(std::vector<model::Asset> candidates, std::function<void(const Reconnected&)> done);
    [[nodiscard]] bool isReconnecting() const;

    // Relinks `asset` to the file `chosen` once the file's contents hash to the asset's recorded hash, as a store
    // task of Locate; `done` gets the project after it. A different file ("different_source"), an unreadable one
    // and a refused relink ("relink_failed", or the store's "project_busy") fail the task, which tells the
    // session's observers.
    void relink(std::filesystem::path chosen, model::Asset asset, std::function<void(const SnapshotPtr&)> done);

    // Stops the running search and check; their answers are dropped (closing, or another project coming).
    void cancel();
    // Cancels, then joins the watch's threads for good (a closed session keeps no thread).
    void shutDown();

    struct State;

private:
    Playing m_playing;
    std::shared_ptr<State> m_state;
    // Last: stopped and joined first.
    std::unique_ptr<platform::SerialExecutor> m_checks = std::make_unique<platform::SerialExecutor>();
    std::unique_ptr<platform::SerialExecutor> m_search = std::make_unique<platform::SerialExecutor>();
};

}  // namespace tessary::editor
