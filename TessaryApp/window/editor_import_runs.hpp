#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryProject/import/import_records.hpp"

namespace tessary::app {

class EditorWindow;

// The editor window's import runs: each takes media decided for a destination, receives it after the current
// event, asks for a new project first when none is open, commits it through the session's import, and then shows
// what it made (its note, an overlay's fit, the first new clip at the top of the transcript, the library's new
// sources). A run whose project is no longer the open one, or whose window is closing, ends silently.
class EditorImportRuns {
public:
    // `revealSegment` brings a clip's heading to the top of the transcript.
    EditorImportRuns(EditorWindow& window, std::function<void(const std::string& segmentId)> revealSegment);
    ~EditorImportRuns();

    // Starts one import run of the items into `store`'s project (none: after a New panel); more than 128 items
    // give a notice instead.
    void start(editor::IncomingMedia incoming, std::shared_ptr<editor::ProjectEditorStore> store,
               project::ImportDestination destination, std::optional<std::string> note);

private:
    struct Run;
    void receive(std::shared_ptr<Run> run);
    // Hands the received media to the session's import for the open project; the outcome shows once committed.
    void commit(std::shared_ptr<Run> run, std::shared_ptr<editor::ProjectSession::ReceivedMedia> media);
    void succeeded(const Run& run, const editor::ProjectSession::Imported& imported,
                   const std::set<std::string>& priorOverlays, const std::set<std::string>& priorSegments);

    EditorWindow& m_window;
    std::function<void(const std::string&)> m_revealSegment;
};

}  // namespace tessary::app
