#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/library/models/library_rough_reel.hpp"
#include "platform/serial_executor.hpp"

class QAction;
class QMenu;

namespace tessary::editor {
class ProjectSession;
}

namespace tessary::app {

class LibraryView;
class StatusLineController;

// Make Rough Reel: the library pane's menu entries for it, their titles, tips and refusals, and the command that
// adds the chosen library videos to the end of the reel as one undoable edit, summed up in the status line.
//
// Main thread only; the edit core compiles the reel on a thread of this object, and the edit joins the editor's
// ordered chain.
class LibraryRoughReelController final : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<bool()> isStarting;
        std::function<bool()> isClosing;
        std::function<void()> beep;
    };
    using Outcome = std::expected<std::string, RoughReel::Failure>;

    LibraryRoughReelController(editor::ProjectSession& session, LibraryView& view, StatusLineController& status,
                               Host host, QObject* parent = nullptr);
    ~LibraryRoughReelController() override;

    // A tile's menu ("Make Rough Reel" for its video, then the library's) or the background's (the library's),
    // titled and enabled before it opens; each entry runs the command with its video.
    [[nodiscard]] std::unique_ptr<QMenu> roughReelMenu(const std::optional<std::string>& assetID);
    // Titles the item, gives it the refusal or the command's tip, and answers whether it can run.
    bool validateRoughReel(QAction& item);
    // The same for a menu command (the menu bar's entry has no video).
    bool validate(const Command& command, CommandState& state);
    // The videos for the chosen one, or for the whole library without one, or why there are none.
    [[nodiscard]] RoughReel::Sources roughReelSources(const std::optional<std::string>& assetID) const;
    // The command: a refusal beeps and shows in the status line; otherwise the reel is made and summed up there,
    // a reel that adds nothing beeps and says why, and any other failure shows the edit's failure notice.
    void perform(const Command& command);
    // Compiles the reel off the main thread, then applies it behind the edits queued before it as "Make Rough
    // Reel"; `done` gets the summary, or the failure (a project or store that changed meanwhile: the chain's).
    void makeRoughReel(std::vector<std::string> sources, std::function<void(Outcome)> done);

private:
    // Title, tip and answer for an entry with or without a video.
    bool validateEntry(const std::optional<std::string>& assetID, std::optional<std::string>& title,
                       std::optional<std::string>& toolTip) const;

    editor::ProjectSession& m_session;
    LibraryView& m_view;
    StatusLineController& m_status;
    Host m_host;
    platform::SerialExecutor m_compiler;  // last: stopped and joined first
};

}  // namespace tessary::app
