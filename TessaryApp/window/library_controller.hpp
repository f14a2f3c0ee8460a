#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUuid>

#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/editor/store_tasks.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "TessaryApp/window/models/source_record.hpp"
#include "TessaryProject/import/import_records.hpp"

class QMenu;

namespace tessary::app {

class LaunchedPrograms;

class EditorRootView;
class LibraryMediaPicker;
class LibraryRoughReelController;
class PictureSearchHooks;
class PreviewPlayback;
class PreviewView;
class StatusLineController;
class TimelineView;
class TranscriptView;

// The library pane: its view over the open project's catalogue, the add and link panels, the camera maker's
// application for 360-degree originals, library tiles placed on the reel (by Use or by a drop on the
// transcript, the timeline or the preview) and the selection of an overlay placed from it.
//
// Main thread only; every continuation holds the controller weakly and re-checks the store it started with.
class LibraryController final : public QObject {
    Q_OBJECT
public:
    using Selection = std::optional<std::string>;
    // What the pane asks of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<Selection()> selection;
        std::function<void(Selection)> select;
        std::function<double()> playhead;
        std::function<void(double)> movePlayhead;
        std::function<bool()> isStarting;
        std::function<bool()> isClosing;
        std::function<bool()> isIdle;  // no project opening or closing and no media panel up
        std::function<void(bool)> setChoosingMedia;
        std::function<void()> beep;
        std::function<void()> updateControls;
        // Queues an edit built against the project as the store holds it when its turn comes.
        std::function<void(editor::EditSubmission::Builder, std::function<void(bool)>)> submit;
        std::function<void(const editor::IncomingMedia&, const IncomingPlacement&)> receive;
        std::function<void(editor::IncomingMedia, std::shared_ptr<editor::ProjectEditorStore>,
                           project::ImportDestination)>
            startImport;
        std::function<void(FailureNotice::Context, editor::StoreTasks::Operation)> startStoreTask;
        std::function<void(editor::SnapshotPtr)> show;
        std::function<void(const std::string& assetId, const std::string& title)> rename;
        std::function<void(const std::string& assetId)> locate;
        std::function<void(std::vector<std::string>)> retryAssets;  // queues their transcription again
        std::function<bool(Action)> isEnabled;
        std::function<void(Action)> perform;
    };
    // An overlay just placed from the library, selected once a snapshot shows it unless the selection or the
    // library was worked in meanwhile; the playhead then moves to it when its preview is ready.
    struct ChildReveal {
        std::string id;
        std::shared_ptr<editor::ProjectEditorStore> store;
        std::optional<QUuid> libraryInteraction;
        Selection selectionAtRequest;
        bool appeared = false;
    };

    // Makes the pane's view and hands it to `root`.
    LibraryController(editor::ProjectSession& session, EditorRootView& root, StatusLineController& status,
                      PreviewPlayback& playback, Host host, QObject* parent = nullptr);
    ~LibraryController() override;

    [[nodiscard]] LibraryView* view() const { return m_view; }
    // Picture search in the pane: the offer, the search menu, the picture query.
    [[nodiscard]] PictureSearchHooks& pictureSearch() const { return *m_pictureSearch; }
    // Lets the transcript, the timeline and the preview take library tiles; `timelinePlacement` maps a drop's x.
    void wireDrops(TranscriptView& transcript, TimelineView& timeline, PreviewView& preview,
                   std::function<IncomingPlacement(double x)> timelinePlacement);

    // Re-reads the pane's items while it shows, and selects the imported sources waiting for it. The library's
    // rows are read off the main thread; the library is reconciled when one of them is due.
    void refresh();
    // The library's rows after a change of the library: shown while the pane shows.
    void libraryChanged(std::vector<project::LibraryItem> rows);
    // A source's transcription status changed: its line in the pane follows.
    void transcriptionsChanged();
    // The library's own rows last heard; none before the first.
    [[nodiscard]] const std::optional<std::vector<project::LibraryItem>>& rows() const { return m_rows; }
    // Enables the pane's add buttons while a panel may come up.
    void updateButtons();
    // An import into the library begins while the pane shows; its context goes with it.
    [[nodiscard]] LibraryView::ImportRevealContext beginImportReveal();
    // Sources just imported to the library, selected once the pane lists one of them, unless the user worked in
    // the pane since the import began.
    void revealImported(std::vector<std::string> assetIDs, const LibraryView::ImportRevealContext& context);
    // A new project: picture search starts over.
    void projectInstalled();

    // The add and link panels: files added to the library in file-name order, or the prepared export of the
    // camera original `linking` imported and linked to it; 360 keeps movies only and marks them equirectangular.
    void chooseMedia(const std::optional<std::string>& linking, bool is360);
    // Runs `then` once the add or link panel has gone, after the current event: at once when none is open. A
    // project is not let go while its panel may still hand it files.
    void waitUntilPanelDismissed(std::function<void()> then);
    // Places a library source on the timeline as one edit batch built when its turn comes; the same request
    // while one is in flight is ignored, refusals arrive as failed edits. A library destination places nothing.
    void placeSource(const std::string& assetID, const model::TimeRange& range,
                     const std::optional<model::SphericalView>& view, const project::ImportDestination& destination);
    // Opens the camera original in the camera maker's desktop application; the outcome shows under the item.
    void prepareInCameraStudio(const std::string& assetID);
    // Whether a library tile may drop on the transcript, the timeline or the preview: a source of the shown
    // project that can go on the reel, while no project opens or closes.
    [[nodiscard]] bool acceptsDrag(const LibraryAssetDrag& drag) const;
    // A tile dropped where `placement` says (the transcript: the end of the reel; the timeline: between clips at
    // a boundary, else over the clip under the drop; the preview: over the clip at the playhead). Refusals beep.
    void drop(const LibraryAssetDrag& drag, const IncomingPlacement& placement);

    [[nodiscard]] const std::optional<ChildReveal>& childReveal() const { return m_childReveal; }
    // The pending reveal against a newly shown snapshot.
    void advanceChildReveal();
    // After the preview is ready: moves the playhead to a revealed overlay still selected, and ends the reveal.
    void finishChildReveal();
    // The user's own choice (a selection, a drag, playback) ends a reveal still waiting.
    void forgetChildReveal() { m_childReveal.reset(); }
    // The pane was left: a late import result never selects in it.
    void forgetReveals();

    // The library's menu commands; none for a command it does not take.
    [[nodiscard]] std::optional<bool> validate(const Command& command, CommandState& state) const;
    [[nodiscard]] bool perform(const Command& command);

private:
    [[nodiscard]] bool canPresentPanel() const;
    // Shows the rows last heard; the search runs again when they changed what shows, or when `searchAgain`; with
    // `reveal`, the imported sources waiting for it are selected.
    void showRows(bool searchAgain, bool reveal);
    void connectView();
    // The library's Retry: a source whose analysis failed or stopped is analysed again.
    void retrySource(const std::string& assetID);
    // The transcription line's Retry: the source's failed captions queued again, as the header's Retry does.
    void retryTranscription(const std::string& assetID);
    void addChosenMedia(std::vector<std::filesystem::path> files, std::shared_ptr<editor::ProjectEditorStore> store,
                        const std::optional<std::string>& linking, const std::optional<std::string>& projection);
    static void linkPreparedVideo(QPointer<LibraryController> self, std::shared_ptr<editor::ProjectServices> services,
                                  std::shared_ptr<editor::ProjectEditorStore> store,
                                  std::vector<std::filesystem::path> files, std::optional<std::string> projection,
                                  std::string original, editor::StoreTasks::Finish finish);

    editor::ProjectSession& m_session;
    EditorRootView& m_root;
    StatusLineController& m_status;
    PreviewPlayback& m_playback;
    Host m_host;
    LibraryView* m_view = nullptr;                      // owned by the root view
    PictureSearchHooks* m_pictureSearch = nullptr;      // a child of this object
    LibraryRoughReelController* m_roughReel = nullptr;  // a child of this object
    LaunchedPrograms* m_launched = nullptr;             // a child of this object: the camera studio it opened
    std::set<std::string> m_placementsInFlight;         // keys of placements queued and not yet finished
    std::vector<std::string> m_reveal;                  // imported sources to select once the pane shows one
    std::optional<LibraryView::ImportRevealContext> m_revealContext;  // the import they came from
    std::optional<std::vector<project::LibraryItem>> m_rows;          // the library's rows last heard
    bool m_reading = false;                                           // a read of the rows is under way
    std::optional<ChildReveal> m_childReveal;
    LibraryMediaPicker* m_picker = nullptr;  // the add or link panel's, while it is open
};

}  // namespace tessary::app
