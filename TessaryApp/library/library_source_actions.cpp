/*
 * Builds and runs the controls the library pane shows for its selected source: a notice line, a
 * captions line, retry and locate buttons, and a row for linking a camera original to its prepared
 * video. The constructor makes the widgets and wires clicks to the pane's callbacks, reading the
 * selection at click time. `update` then derives texts, colours and visibility from the item it is
 * given. A longer action is bracketed by `begin` and `finish`, whose token tells a current answer
 * from an outdated one; a failure kept there reaches the notice only on the next `update`.
 */
#include "TessaryApp/library/library_source_actions.hpp"

#include <algorithm>

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/library_source_kind.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/library_source_facts.hpp"

namespace tessary::app {

namespace {

// Null both when nothing is selected and when the selected id is not among the pane's items. The
// pointer refers into the pane's own list, so use it at once and don't keep it while the items may
// be replaced.
const project::LibraryItem* selected_library_item(const LibraryView& pane) {
    const std::optional<std::string> selected = pane.selectedAssetID();
    if (!selected) return nullptr;
    const auto found = std::ranges::find_if(
        pane.items(), [&](const project::LibraryItem& item) { return item.asset.id == *selected; });
    return found == pane.items().end() ? nullptr : &*found;
}

}  // namespace

// Picks one text by precedence: the source's own notice, then the view's error, then the item's
// message, then a failed action, then the hint for a camera original. An ordinary item with none
// of these gets an empty text, which `update` hides.
LibraryNotice library_notice(const project::LibraryItem& item, const std::vector<project::LibraryItem>& shown,
                             const std::optional<std::string>& viewError,
                             const std::optional<std::string>& actionFailure) {
    if (const std::optional<std::string> notice = source_notice(item)) return {qt(*notice), true};
    if (viewError) return {qt(*viewError), true};
    const bool original = is_camera_original(item);
    // Three cases matter here: no value means nothing is linked, an empty name means linked but
    // without a name to show, and any other name is quoted in the hint.
    const std::optional<std::string> prepared = original ? prepared_name(item, shown) : std::nullopt;
    LibraryNotice notice{{}, item.state == "failed"};
    if (item.message)
        notice.text = qt(*item.message);
    else if (original && !prepared)
        notice.text =
            QStringLiteral("Prepare a framed or stitched video in Insta360 Studio, then link that export here.");
    else if (original && !prepared->empty())
        notice.text =
            QStringLiteral("Linked to “") + qt(*prepared) + QStringLiteral("”. Show it to add it to your reel.");
    else if (original)
        notice.text = QStringLiteral("A prepared video is linked. Show it to add it to your reel.");
    // Replaces the camera hint but not an item's message. For an unlinked camera original whose
    // action failed, the failure shows in red instead of the advice to prepare a video.
    if (!item.message && actionFailure) notice = {qt(*actionFailure), true};
    return notice;
}

// The last three buttons take `m_cameraRow` as parent, and members initialise in the order they
// are declared, so the row has to be declared before them.
LibrarySourceActions::LibrarySourceActions(LibraryView& pane)
    : QObject(&pane),
      m_pane(pane),
      m_notice(new QLabel(&pane)),
      m_retry(new QToolButton(&pane)),
      m_locate(new QToolButton(&pane)),
      m_transcription(new QLabel(&pane)),
      m_retryTranscription(new QToolButton(&pane)),
      m_cameraRow(new QWidget(&pane)),
      m_prepare(new QToolButton(m_cameraRow)),
      m_showPrepared(new QToolButton(m_cameraRow)),
      m_link(new QToolButton(m_cameraRow)) {
    m_notice->setWordWrap(true);
    // At most three lines; the wrapping follows the pane's width, so a long notice never widens the pane.
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_notice->setMaximumHeight(m_notice->fontMetrics().lineSpacing() * 3 + 2);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // a fourth line is cut, never the first
    QFont small = pane.font();
    small.setPointSizeF(11);
    m_notice->setFont(small);
    m_notice->setAccessibleName(QStringLiteral("File notice"));
    // The transcription's own line: what its captions are waiting for or why they failed, never the file's.
    m_transcription->setWordWrap(true);
    m_transcription->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_transcription->setMaximumHeight(m_transcription->fontMetrics().lineSpacing() * 3 + 2);
    m_transcription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_transcription->setFont(small);
    m_transcription->setAccessibleName(QStringLiteral("Captions"));
    m_transcription->hide();
    // Each button runs only while its source is still the selected one.
    const auto button = [&](QToolButton* made, const QString& title, auto action) {
        made->setText(title);
        made->setFont(small);
        made->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // With `this` as context the connection ends with this object, although the buttons belong
        // to the pane and may outlive it.
        connect(made, &QToolButton::clicked, this, action);
    };
    button(m_retry, QStringLiteral("Retry"), [this] {
        const std::optional<std::string> selected = m_pane.selectedAssetID();
        if (selected && m_retry->isEnabled() && m_pane.onRetry) m_pane.onRetry(*selected);
    });
    m_retry->setToolTip(QStringLiteral("Read this file’s details again. Your edits stay as they are."));
    button(m_retryTranscription, QStringLiteral("Retry"), [this] {
        const std::optional<std::string> selected = m_pane.selectedAssetID();
        if (selected && m_retryTranscription->isEnabled() && m_pane.onRetryTranscription)
            m_pane.onRetryTranscription(*selected);
    });
    // Both retry buttons read “Retry”, so the accessible name is what tells this one from the
    // file's.
    m_retryTranscription->setAccessibleName(QStringLiteral("Make captions again"));
    m_retryTranscription->setToolTip(QStringLiteral("Make this clip’s captions again. Your edits stay as they are."));
    m_retryTranscription->hide();
    button(m_locate, QStringLiteral("Locate Source…"), [this] {
        const std::optional<std::string> selected = m_pane.selectedAssetID();
        if (!selected || !m_locate->isEnabled()) return;
        m_pane.interaction().note();
        if (m_pane.onLocate) m_pane.onLocate(*selected);
    });
    m_locate->setAccessibleName(QStringLiteral("Locate library source"));
    m_locate->setToolTip(QStringLiteral("Find this file if it was moved or renamed"));
    button(m_prepare, QStringLiteral("Open in Insta360 Studio"), [this] {
        const std::optional<std::string> selected = m_pane.selectedAssetID();
        if (!selected) return;
        m_pane.interaction().note();
        if (m_pane.onPrepare) m_pane.onPrepare(*selected);
    });
    button(m_showPrepared, QStringLiteral("Show Prepared Video"), [this] {
        const project::LibraryItem* item = selected_library_item(m_pane);
        if (!item || !item->preparedAssetId) return;
        m_pane.interaction().note();
        (void)m_pane.select(*item->preparedAssetId);  // a prepared video not in the pane selects nothing
    });
    const auto link = [this](bool is360) {
        const std::optional<std::string> selected = m_pane.selectedAssetID();
        // `canLink` is true only when a selected item was found, so `selected` holds a value past
        // this check.
        if (!canLink()) return;
        m_pane.interaction().note();
        const auto& callback = is360 ? m_pane.onLinkPrepared360 : m_pane.onLinkPrepared;
        if (callback) callback(*selected);
    };
    button(m_link, QStringLiteral("Link Prepared Video…"), [link] { link(false); });
    // A click on the button links an ordinary video; its arrow opens the menu with the 360°
    // choice.
    m_link->setPopupMode(QToolButton::MenuButtonPopup);
    m_link->setToolTip(QStringLiteral("Link a video exported from your camera app. Use the menu for 360° video."));
    auto* linkMenu = new QMenu(m_link);
    linkMenu->setAccessibleName(QStringLiteral("More link options"));
    connect(linkMenu->addAction(QStringLiteral("Link 360° Video…")), &QAction::triggered, this, [link] { link(true); });
    m_link->setMenu(linkMenu);
    auto* raw = new QBoxLayout(QBoxLayout::LeftToRight, m_cameraRow);
    raw->setContentsMargins(0, 0, 0, 0);
    raw->setSpacing(8);
    raw->addWidget(m_showPrepared);
    raw->addWidget(m_prepare);
    raw->addWidget(m_link);
    raw->addStretch(1);
    m_cameraRow->hide();
}

// Starting an action replaces the one before and clears its failure. If A begins and then B, a
// late `finish` for A carries the old token and returns false, leaving B untouched.
LibrarySourceAction LibrarySourceActions::begin(const std::string& assetID) {
    m_action = LibrarySourceAction{assetID, QUuid::createUuid()};
    m_failure.reset();
    return *m_action;
}

// False means the answer is outdated and changed nothing. On failure the action is kept with the
// message, because `update` needs its asset id to show the failure on the right source; on success
// it is dropped.
bool LibrarySourceActions::finish(const LibrarySourceAction& action, const std::optional<std::string>& message) {
    if (!m_action || m_action->token != action.token) return false;
    if (message)
        m_failure = message;
    else
        m_action.reset();
    return true;
}

// After this a `finish` still to come finds no action and returns false.
void LibrarySourceActions::forget() {
    m_action.reset();
    m_failure.reset();
}

bool LibrarySourceActions::canLink() const {
    const project::LibraryItem* item = selected_library_item(m_pane);
    return m_pane.canImportMedia && item && is_camera_original(*item);
}

// Sets the menu's actions along with the button, so the 360° choice follows the same condition.
// `update` changes only the texts of these, so enabling them depends on this call.
void LibrarySourceActions::updateLinkButton() {
    const bool link = canLink();
    m_link->setEnabled(link);
    for (QAction* action : m_link->menu()->actions()) action->setEnabled(link);
}

// A null item clears and hides the notice and captions; a null transcription hides just the
// captions. The camera row's own visibility is not changed here, only which buttons show within
// it.
void LibrarySourceActions::update(const project::LibraryItem* item, const std::optional<std::string>& viewError,
                                  const LibraryTranscription* transcription) {
    const bool retryCaptions = item && transcription && transcription->retryable;
    m_retryTranscription->setEnabled(retryCaptions);
    m_retryTranscription->setVisible(retryCaptions);
    if (item && transcription) {
        QPalette palette = m_transcription->palette();
        palette.setColor(QPalette::WindowText, transcription->failed ? ui::EditorColors::errorColor().resolve(&m_pane)
                                                                     : ui::TextColors::secondary(&m_pane));
        m_transcription->setPalette(palette);
        m_transcription->setText(qt(transcription->text));
        m_transcription->show();
    } else {
        m_transcription->clear();
        m_transcription->hide();
    }
    if (!item) {
        m_notice->clear();
        m_notice->hide();
        m_retry->setEnabled(false);
        m_retry->hide();
        m_locate->hide();
        return;
    }
    // A linked video with an empty name still counts as linked, since only the presence of a value
    // is tested.
    const bool linked = is_camera_original(*item) && prepared_name(*item, m_pane.items()).has_value();
    m_showPrepared->setVisible(linked);
    m_prepare->setVisible(!linked);
    const QString link = linked ? QStringLiteral("Change Prepared Video…") : QStringLiteral("Link Prepared Video…");
    m_link->setText(link);
    m_link->setAccessibleName(link);
    // The front action is the 360° entry added in the constructor; putting another before it would
    // rename the wrong one.
    if (!m_link->menu()->actions().isEmpty())
        m_link->menu()->actions().front()->setText(linked ? QStringLiteral("Change 360° Video…")
                                                          : QStringLiteral("Link 360° Video…"));
    // Retry needs a reachable source and Locate an unreachable one, so the two don't show
    // together. A failed ordinary file that is reachable gets Retry; an unreachable one gets
    // Locate only if it has a content hash, otherwise neither.
    const bool retryable = (item->state == "failed" || item->state == "cancelled") && !is_camera_original(*item) &&
                           !is_unreachable_source(*item);
    m_retry->setEnabled(retryable);
    m_retry->setVisible(retryable);
    const bool locatable = item->asset.contentHash.has_value() && is_unreachable_source(*item);
    m_locate->setVisible(locatable);
    m_locate->setEnabled(locatable);

    // The failure belongs to the asset its action began on: selecting another source hides it, and
    // coming back shows it again until a new action begins or `forget` is called.
    const std::optional<std::string> failure =
        m_action && m_failure && m_action->assetID == item->asset.id ? m_failure : std::nullopt;
    const LibraryNotice notice = library_notice(*item, m_pane.items(), viewError, failure);
    QPalette palette = m_notice->palette();
    palette.setColor(QPalette::WindowText,
                     notice.red ? ui::EditorColors::errorColor().resolve(&m_pane) : ui::TextColors::secondary(&m_pane));
    m_notice->setPalette(palette);
    m_notice->setText(notice.text);
    m_notice->setVisible(!notice.text.isEmpty());
}

}  // namespace tessary::app
