// The transcript view's menu commands, context menu, clipboard, popovers and find matches.
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/inline_title_editor.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/transcript_find.hpp"
#include "TessaryApp/transcript_view.hpp"
#include "TessaryApp/view-models/main_menu.hpp"
#include "TessaryApp/view-models/transcript_accessibility.hpp"
#include "TessaryApp/view-models/transcript_text.hpp"

namespace tessary::app {
bool TranscriptView::respondsTo(Action action) const {
    switch (action) {
    case Action::copy:
    case Action::cut:
    case Action::paste:
    case Action::selectAll:
    case Action::restoreDeletedWords:
    case Action::editCaption:
    case Action::revertCaption:
    case Action::toggleHideInCaptions:
    case Action::selectSentence:
    case Action::performTextFinderAction: return true;
    default: return false;
    }
}

bool TranscriptView::validate(const Command& command, CommandState& state) {
    const TranscriptEditingState& editing = m_model.editing;
    const bool hasRuns = !editing.document.runs().empty();
    const auto focusedDeleted = [&] {
        if (!m_model.focusedID) return false;
        return std::ranges::any_of(m_model.items, [&](const model::TranscriptElement& e) {
            return e.id == *m_model.focusedID && e.kind == "deleted";
        });
    };
    bool enabled = true;
    switch (command.action) {
    case Action::restoreDeletedWords:
        enabled = (onRestoreMany || onRestore) && (!m_model.selectedDeletedIDs.empty() || focusedDeleted());
        break;
    case Action::editCaption: enabled = onCorrect && !m_model.selectedWordItems().empty(); break;
    case Action::revertCaption: enabled = onRevertCaption && !m_model.originalCaptionTargets().empty(); break;
    case Action::copy: enabled = !m_model.selectedPlainText().empty(); break;
    case Action::cut: enabled = editing.selection().length > 0 && onCut; break;
    case Action::paste: enabled = true; break;
    case Action::selectAll:
    case Action::selectSentence:
    case Action::performTextFinderAction: enabled = hasRuns; break;
    case Action::toggleHideInCaptions: {
        state.title = m_model.hideTargetsAreHidden() ? "Show in Captions" : "Hide from Captions";
        const std::optional<int> r = editing.document.runIndex(editing.caret);
        enabled = onCorrect && !m_model.hasOpenDraft() && !m_model.isComposing() &&
                  (!m_model.selectedWordItems().empty() ||
                   (r && editing.document.runs()[static_cast<std::size_t>(*r)].kind == TranscriptDocument::Kind::word));
        break;
    }
    default: break;
    }
    state.enabled = enabled;
    return enabled;
}

void TranscriptView::perform(const Command& command) {
    switch (command.action) {
    case Action::copy: copySelection(); break;
    case Action::cut: cutSelection(); break;
    case Action::paste: pasteClipboard(); break;
    case Action::selectAll: m_model.selectAll(); break;
    case Action::restoreDeletedWords:
        if (!m_model.restoreSelectedDeleted()) beep();
        m_popover.close();
        break;
    case Action::editCaption:
        if (!beginCaptionEdit()) beep();
        break;
    case Action::revertCaption: revertSelectedCaptions(); break;
    case Action::toggleHideInCaptions: m_model.toggleHideInCaptions(); break;
    case Action::selectSentence:
        setFocus();
        m_model.selectSentence();
        break;
    case Action::performTextFinderAction:
        if (m_model.hasOpenDraft()) (void)m_model.commitDraft();  // the find runs whether or not the caption took
        if (onFinderAction) onFinderAction(command.tag);
        break;
    default: break;
    }
}

void TranscriptView::copySelection() {
    const std::u16string text = m_model.selectedPlainText();
    if (text.empty()) {
        beep();
        return;
    }
    QApplication::clipboard()->setText(qt(text));
}

void TranscriptView::cutSelection() {
    if (m_model.editing.selection().length == 0) {
        beep();
        return;
    }
    const std::u16string text = m_model.selectedPlainText();
    if (!text.empty()) QApplication::clipboard()->setText(qt(text));
    m_model.deleteKey(false);
}

void TranscriptView::pasteClipboard() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    const bool media =
        data && data->hasUrls() && std::ranges::any_of(data->urls(), [](const QUrl& url) { return url.isLocalFile(); });
    if (!media && data && data->hasText() && !m_model.editing.document.runs().empty()) {
        m_model.pasteText(utf16(data->text()));
        return;
    }
    if (onPasteMedia) onPasteMedia();
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    const QPointF point = event->pos();
    const auto hit = std::ranges::find_if(m_layout.rects(),
                                          [&](const QRectF& r) { return r.adjusted(-3, -2, 3, 2).contains(point); });
    if (hit == m_layout.rects().end()) return;
    const std::size_t i = static_cast<std::size_t>(hit - m_layout.rects().begin());
    const model::TranscriptElement e = m_model.items[i];
    if (!m_model.selectedIDs.contains(e.id) && !m_model.selectedDeletedIDs.contains(e.id)) {
        const TextRange r = m_model.editing.document.runs()[i].range;
        m_model.select(r.location, r.end(), false, true, true);
    }
    m_model.focusedID = e.id;
    QMenu menu(QStringLiteral("Transcript"), this);
    const auto add = [&](const QString& title, Action action, const QKeySequence& keys = {}) {
        QAction* item = menu.addAction(title);
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, [this, action] { perform(Command{action}); });
    };
    const bool words = !m_model.selectedWordItems().empty();
    if (onCorrect && words)
        add(QStringLiteral("Edit Caption…"), Action::editCaption, QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    if (onRevertCaption && !m_model.originalCaptionTargets().empty())
        add(QStringLiteral("Use Original Caption"), Action::revertCaption);
    if (onCorrect && words)
        add(m_model.hideTargetsAreHidden() ? QStringLiteral("Show in Captions") : QStringLiteral("Hide from Captions"),
            Action::toggleHideInCaptions, QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    if ((onRestoreMany || onRestore) && (!m_model.selectedDeletedIDs.empty() || e.kind == "deleted"))
        add(QStringLiteral("Restore Deleted Words"), Action::restoreDeletedWords);
    if (menu.actions().isEmpty()) return;
    menu.exec(event->globalPos());
}

// --- Dropped files ---------------------------------------------------------------------------------------------------

// The mark covers the visible part whatever the point, so only its coming and going needs a redraw: the view is
// the whole transcript, and a hover moves often.
void TranscriptView::dropTargetDidChange() {
    if (m_dropMarked == dropLocation().has_value()) return;
    m_dropMarked = !m_dropMarked;
    update();
}

// --- Popovers ------------------------------------------------------------------------------------------------------

QWidget* TranscriptView::popover() const { return m_popover.frame(); }

void TranscriptView::showCaptionNotice(const std::string& message, int item) {
    if (m_losingFocus || !window()->isVisible()) return;
    auto* label = new QLabel(QString::fromStdString(message));
    label->setWordWrap(true);
    label->setMaximumWidth(260);
    label->setFont([] {
        QFont f = QApplication::font();
        f.setPointSizeF(13);
        return f;
    }());
    const QRectF anchor = item >= 0 && item < static_cast<int>(m_layout.rects().size())
                              ? m_layout.rects()[static_cast<std::size_t>(item)]
                              : QRectF(24, 24, 1, 1);
    m_popover.show(label, anchor, true);
    m_captionNotice = message;
}

void TranscriptView::showDeletedWords(int item, bool pinned) {
    const model::TranscriptElement e = m_model.items[static_cast<std::size_t>(item)];
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(e.text.empty() ? QStringLiteral("…") : QString::fromStdString(e.text));
    label->setWordWrap(true);
    label->setMaximumWidth(260);
    layout->addWidget(label);
    if (pinned && (onRestore || onRestoreMany)) {
        auto* restore = new QPushButton(QStringLiteral("Restore"));
        connect(restore, &QPushButton::clicked, this, [this, e] {
            m_popover.close();
            if (onRestore) {
                onRestore(e);
            } else {
                onRestoreMany({e});
            }
        });
        layout->addWidget(restore);
    }
    m_popover.show(content, m_layout.rects()[static_cast<std::size_t>(item)], pinned);
}

void TranscriptView::showRestoreMany() {
    const int count = m_model.selectedDeletedRunCount();
    if (count < 1 || (!onRestore && !onRestoreMany)) return;
    auto* restore = new QPushButton(QString::fromStdString(restoreActionTitle(count)));
    connect(restore, &QPushButton::clicked, this, [this] {
        m_popover.close();
        (void)m_model.restoreSelectedDeleted();
    });
    const std::vector<QRectF> rects = characterRangeRects(m_model.editing.selection());
    m_popover.show(restore, rects.empty() ? QRectF(24, 24, 1, 1) : rects.back(), true);
}

// --- Renaming a clip ----------------------------------------------------------------------------------------------

bool TranscriptView::canRenameHeading(int heading) const {
    return onRenameAsset && heading >= 0 && heading < static_cast<int>(m_layout.headingAssetIDs().size()) &&
           !m_layout.headingAssetIDs()[static_cast<std::size_t>(heading)].empty();
}

bool TranscriptView::beginRename(int heading) {
    if (!canRenameHeading(heading) || !m_snapshot) return false;
    const std::string& assetId = m_layout.headingAssetIDs()[static_cast<std::size_t>(heading)];
    const auto asset =
        std::ranges::find_if(m_snapshot->project.assets, [&](const model::Asset& a) { return a.id == assetId; });
    if (asset == m_snapshot->project.assets.end()) return false;
    m_popover.close();
    if (!m_renamer) {
        m_renamer = std::make_unique<ui::InlineTitleEditor>();
        m_renamer->on_commit = [this](const QString& id, const QString& text) {
            if (onRenameAsset) onRenameAsset(id.toStdString(), text.toStdString());
        };
    }
    const auto& [title, r] = m_layout.headings()[static_cast<std::size_t>(heading)];
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    const QRect frame(static_cast<int>(r.left() - 4), static_cast<int>(r.top() - 4),
                      static_cast<int>(std::min(r.width() + 4, qreal(360))), 22);
    m_renamer->begin(QString::fromStdString(assetId), title, QString::fromStdString(asset->name), font, frame, this);
    return true;
}

// --- Find ------------------------------------------------------------------------------------------------------------

std::vector<TextRange> TranscriptView::findMatches(const QString& needle) const {
    return transcript_find_matches(m_model.editing.document.string(), needle);
}

}  // namespace tessary::app
