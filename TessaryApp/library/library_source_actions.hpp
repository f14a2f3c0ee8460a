#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QUuid>

#include "TessaryApp/library/models/library_items.hpp"
#include "TessaryProject/library/library_item.hpp"

class QLabel;
class QToolButton;
class QWidget;

namespace tessary::app {

class LibraryView;

// An action on one library source while it runs: the source shows as busy until it ends.
struct LibrarySourceAction {
    std::string assetID;
    QUuid token;
};

// The notice under the selected source, and whether it is a warning (red) rather than a remark.
struct LibraryNotice {
    QString text;
    bool red = true;
    friend bool operator==(const LibraryNotice&, const LibraryNotice&) = default;
};

// The notice of a selected source: its file's trouble, else what is wrong with its typed 360° view (`viewError`),
// else its own message, else a camera original's next step; the failure of an action that ran on it
// (`actionFailure`) replaces everything but a message of the source. Empty when there is nothing to say.
[[nodiscard]] LibraryNotice library_notice(const project::LibraryItem& item,
                                           const std::vector<project::LibraryItem>& shown,
                                           const std::optional<std::string>& viewError,
                                           const std::optional<std::string>& actionFailure);

// The selected source's actions in the library pane's footer: Retry and Locate beside its facts, a camera
// original's row (open it in the camera's app, show or link its prepared video), the action running on it and
// the notice under them. A button acts only on the source still selected, through the pane's callbacks; the
// pane lays the widgets out and says when the selection or its state changed.
class LibrarySourceActions final : public QObject {
    Q_OBJECT
public:
    // The widgets are made as children of `pane`.
    explicit LibrarySourceActions(LibraryView& pane);

    [[nodiscard]] QLabel* notice() const { return m_notice; }
    [[nodiscard]] QToolButton* retryButton() const { return m_retry; }
    [[nodiscard]] QToolButton* locateButton() const { return m_locate; }
    // The source's transcription line and its Retry, apart from the file's own notice and Retry.
    [[nodiscard]] QLabel* transcriptionLine() const { return m_transcription; }
    [[nodiscard]] QToolButton* retryTranscriptionButton() const { return m_retryTranscription; }
    [[nodiscard]] QWidget* cameraRow() const { return m_cameraRow; }
    [[nodiscard]] QToolButton* prepareButton() const { return m_prepare; }
    [[nodiscard]] QToolButton* showPreparedButton() const { return m_showPrepared; }
    [[nodiscard]] QToolButton* linkButton() const { return m_link; }

    // Starts an action on the source (the pane checked it is the selected one); any failure shown ends.
    [[nodiscard]] LibrarySourceAction begin(const std::string& assetID);
    // Ends the action when it is the running one: a failure message stays in the notice until the selection
    // changes or another action starts. False for another action.
    bool finish(const LibrarySourceAction& action, const std::optional<std::string>& message);
    // The selection changed: the running or failed action belonged to the source selected before.
    void forget();
    [[nodiscard]] const std::optional<LibrarySourceAction>& running() const { return m_action; }

    // Whether a camera original is selected while media may be added: the link buttons work.
    [[nodiscard]] bool canLink() const;
    // The link button and its menu follow `canLink`.
    void updateLinkButton();
    // Shows, hides, enables and titles the buttons for the selected source and fills the notice and the
    // transcription line (none: all hide). `viewError` is what is wrong with its typed 360° view.
    void update(const project::LibraryItem* item, const std::optional<std::string>& viewError,
                const LibraryTranscription* transcription);

private:
    LibraryView& m_pane;
    QLabel* m_notice;
    QToolButton* m_retry;
    QToolButton* m_locate;
    QLabel* m_transcription;
    QToolButton* m_retryTranscription;
    QWidget* m_cameraRow;  // the buttons of a camera original
    QToolButton* m_prepare;
    QToolButton* m_showPrepared;
    QToolButton* m_link;
    std::optional<LibrarySourceAction> m_action;
    std::optional<std::string> m_failure;  // the failure the current action finished with
};

}  // namespace tessary::app
