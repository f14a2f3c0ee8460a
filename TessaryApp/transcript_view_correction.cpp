// The caption correction editor: a one-line field over a caption group with Done, a hint, an error line and, over
// corrected words, "Use Original". It opens in the view's one popover; its rules live in the plain core.
#include <algorithm>
#include <optional>
#include <string_view>

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/find_forwarding_text_field.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/transcript_view.hpp"
#include "TessaryApp/view-models/transcript_correction.hpp"
#include "TessaryApp/view-models/transcript_text.hpp"

namespace tessary::app {
namespace {

// Base for the content height; a hint that needs 30 pixels gives 66 + 30 - 16 = 80.
constexpr int kEditorHeight = 66;  // with a one-line hint
constexpr int kHintLineHeight = 16;
// Added to the content height when the error line appears and taken off again when it goes.
constexpr int kErrorHeight = 20;

QFont system_font(qreal size) {
    QFont f = QApplication::font();
    f.setPointSizeF(size);
    return f;
}

// Raises an alert for the label only while an assistive client is listening. The label's
// accessible name has to be set before this call, since the event carries no text of its own.
void announce(QLabel* label) {
    if (!label || !QAccessible::isActive()) return;
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace

// Returns whether the request was handled, which includes the case where the words cannot form one
// group and only a notice appears. Without a correction handler or any word to edit it returns
// false and changes nothing on screen. With no item given, the first selected word is the anchor.
bool TranscriptView::beginCaptionEdit(std::optional<int> item) {
    const std::vector<int> words = m_model.selectedWordItems(item);
    if (!onCorrect) return false;
    const std::optional<int> anchor = item ? item : words.empty() ? std::nullopt : std::optional<int>(words.front());
    if (!anchor || words.empty()) return false;
    // Scrolling comes first because the notice or editor that follows is placed against this word.
    scrollRectIntoView(m_layout.rects()[static_cast<std::size_t>(*anchor)].adjusted(-6, -6, 6, 6));
    auto group = captionGroup(m_model.items, words);
    if (!group) {
        showCaptionNotice(group.error().message, *anchor);
        return true;
    }
    // This group is kept as m_correction and later passed to correction_commit and onCorrect, so
    // repeated atom ids are removed once, here.
    group->atomIds = distinct_ids(group->atomIds);
    showCaptionEditor(*group, *anchor);
    return true;
}

// Builds the whole content widget, opens the popover around it, and only then stores the members
// that the other correction methods test. An anchor outside the layout falls back to a one-pixel
// rectangle near the top left corner.
void TranscriptView::showCaptionEditor(const model::TranscriptElement& group, int anchor) {
    const QRectF anchorRect = anchor >= 0 && anchor < static_cast<int>(m_layout.rects().size())
                                  ? m_layout.rects()[static_cast<std::size_t>(anchor)]
                                  : QRectF(24, 24, 1, 1);
    const int width = static_cast<int>(correction_editor_width(anchorRect.width()));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("captionEditor"));

    auto* field = new ui::FindForwardingTextField(content);
    auto* hint = new QLabel(content);
    hint->setObjectName(QStringLiteral("captionHint"));
    hint->setFont(system_font(11));
    // The editor's secondary text colour: a desktop palette's placeholder colour can all but vanish on the
    // popover's dark surface.
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, ui::TextColors::secondary(this));
    hint->setPalette(hintPalette);
    hint->setWordWrap(true);

    std::optional<QString> recognized;
    // The original words are looked up only if a revert handler is set and at least one correction
    // touches these atoms; otherwise there is no button and the hint gets the full width.
    if (onRevertCaption && !corrections(m_model.project(), group.transcriptId, group.atomIds).empty())
        recognized = qt(recognizedText(m_model.project(), group.transcriptId, group.atomIds));
    ui::HoverButton* original = nullptr;
    // Ten pixels stay free on each side, and the button takes its own width plus a gap of 6. With
    // width 300 and a button of 80, the hint is 300 - 20 - 86 = 194 wide and ends at 204, while
    // the button starts at 210.
    int hintWidth = width - 20;
    if (recognized) {
        auto factory = ui::NativeStyle::button(QStringLiteral("Use Original"), std::nullopt, std::nullopt,
                                               [this] { useOriginalCaption(); });
        original = new ui::HoverButton(*factory, content);
        original->setObjectName(QStringLiteral("captionUseOriginal"));
        original->setFont(system_font(QApplication::font().pointSizeF() * 11 / 13));
        const QString tip = QStringLiteral("Show the recognized words again: “%1”").arg(*recognized);
        original->set_tip(tip);
        original->setAccessibleDescription(tip);
        hintWidth -= original->sizeHint().width() + 6;
    }
    // The hint is never cut: it wraps, and the editor is as tall as the longer of its two sentences needs, so
    // the editor keeps its size while the field empties and fills.
    int hintHeight = kHintLineHeight;
    for (const std::string_view sentence : {kCorrectionHint, kCorrectionHidingHint}) {
        hint->setText(qt(sentence));
        hintHeight = std::max(hintHeight, hint->heightForWidth(hintWidth));
    }
    const int height = kEditorHeight + hintHeight - kHintLineHeight;
    content->setFixedSize(width, height);
    hint->setGeometry(10, 9, hintWidth, hintHeight);
    if (original) {
        const int w = original->sizeHint().width();
        original->setGeometry(width - 10 - w, 6, w, 22);
    }

    field->setObjectName(QStringLiteral("captionField"));
    field->setText(qt(group.text));
    field->setFont(system_font(16));
    field->setPlaceholderText(QStringLiteral("Hidden in captions"));
    field->setAccessibleName(QStringLiteral("Caption text"));
    field->setAccessibleDescription(QStringLiteral(
        "Caption text only — the video stays the same. Leave it empty to hide these words in captions."));
    // Placed from the bottom edge, so a taller hint pushes the field down: at height 66 it spans
    // 33 to 57. Its right edge is at width - 64, which leaves 7 pixels before Done.
    field->setGeometry(10, height - 9 - 24, width - 74, 24);
    connect(field, &QLineEdit::returnPressed, this, &TranscriptView::commitCorrection);
    // textEdited fires for the user's typing but not for setText, so filling the field in code
    // neither clears an error nor changes the hint.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        showCorrectionError(std::nullopt);
        if (m_correctionHint) m_correctionHint->setText(qt(correctionHint(utf16(text))));
    });
    // The measuring loop left its last sentence in the label; this picks the one that suits the
    // starting text.
    hint->setText(qt(correctionHint(utf16(field->text()))));

    auto factory =
        ui::NativeStyle::button(QStringLiteral("Done"), std::nullopt, std::nullopt, [this] { commitCorrection(); });
    auto* done = new ui::HoverButton(*factory, content);
    done->setObjectName(QStringLiteral("captionDone"));
    done->setGeometry(width - 57, height - 8 - 26, 47, 26);

    auto* error = new QLabel(content);
    error->setObjectName(QStringLiteral("captionError"));
    error->setFont(system_font(11));
    QPalette errorPalette = error->palette();
    errorPalette.setColor(QPalette::WindowText, ui::EditorColors::errorColor().resolve(this));
    error->setPalette(errorPalette);
    // While hidden the label lies over the field's row (at height 66 its top is 44).
    // showCorrectionError moves it below the field as it grows the editor: at height 86 the top is
    // 64, under the field's end at 57.
    error->setGeometry(10, height - 6 - 16, width - 20, 16);
    error->hide();

    showPopover(content, anchorRect, true, QMargins());
    // Set after the popover opened: opening it clears whatever editor was open before.
    m_correction = group;
    m_correctionField = field;
    m_correctionHint = hint;
    m_correctionError = error;
    m_correctionFrame = m_popover;
    // With the filter installed, the view sees the field's key events before the field handles
    // them.
    field->installEventFilter(this);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

// A refused text keeps the editor open with the typed words and an error. The other outcomes close
// the editor first and then run at most one callback.
void TranscriptView::commitCorrection() {
    if (!m_correction || !m_correctionField) return;
    const CorrectionCommit outcome =
        correction_commit(m_model.project(), *m_correction, utf16(m_correctionField->text()), bool(onRevertCaption));
    if (outcome.kind == CorrectionCommit::Kind::refused) {
        beep();
        showCorrectionError(qt(outcome.message));
        if (!m_correctionField->hasFocus()) m_correctionField->setFocus(Qt::OtherFocusReason);
        m_correctionField->end(false);
        return;
    }
    // Copied, and the focus read, before clearCorrection resets the group and the field pointer.
    const model::TranscriptElement group = *m_correction;
    const bool fieldHadFocus = m_correctionField->hasFocus();
    // Clearing comes before closing: while m_popover is still the editor's frame, clearCorrection
    // leaves that frame to closePopover.
    clearCorrection();
    closePopover();
    // The field lived in the window: the keyboard goes back to where it was before the editor took it.
    if (fieldHadFocus) setFocus(Qt::OtherFocusReason);
    // The editor's state is already gone here, so a handler may open another editor without this
    // call tearing it down.
    switch (outcome.kind) {
    case CorrectionCommit::Kind::reverted:
        if (onRevertCaption) onRevertCaption({outcome.target});
        break;
    case CorrectionCommit::Kind::corrected:
        if (onCorrect) onCorrect(group, outcome.text);
        break;
    case CorrectionCommit::Kind::unchanged:
    case CorrectionCommit::Kind::refused: break;
    }
}

// Ignores whatever was typed. The atoms to revert come from the project and the stored group; if
// there are none, the editor just closes.
void TranscriptView::useOriginalCaption() {
    if (!m_correction) return;
    const model::TranscriptElement group = *m_correction;
    const std::vector<std::string> atoms = original_caption_atoms(m_model.project(), group);
    clearCorrection();
    if (!atoms.empty() && onRevertCaption) onRevertCaption({editor::RevertTarget{group.transcriptId, atoms}});
    closePopover();
    setFocus(Qt::OtherFocusReason);
}

// Drops the typed text without running a callback. Unlike commitCorrection, it moves the focus to
// the view even if the field did not have it.
void TranscriptView::cancelCorrection() {
    clearCorrection();
    closePopover();
    setFocus(Qt::OtherFocusReason);
}

// An open correction has to go through cancelCorrection, or its group and widget pointers would
// outlive the popover.
void TranscriptView::dismissPopover() {
    if (m_correction) {
        cancelCorrection();
        return;
    }
    closePopover();
}

// Forgets the editor but does not close the popover; callers do that themselves. It does no harm
// when no editor is open.
void TranscriptView::clearCorrection() {
    m_correction.reset();
    m_correctionField = nullptr;
    m_correctionHint = nullptr;
    m_correctionError = nullptr;
    // An editor closed by a press elsewhere was kept (hidden) for its typed text; it goes now.
    if (m_correctionFrame && m_correctionFrame != m_popover) m_correctionFrame->deleteLater();
    m_correctionFrame = nullptr;
}

// No value hides the line. It runs on each edit of the text, so the size changes only when the
// line appears or disappears.
void TranscriptView::showCorrectionError(std::optional<QString> message) {
    if (!m_correctionError) return;
    QWidget* content = m_correctionError->parentWidget();
    // isHidden reads the label's own flag. isVisible would also be false while the editor's frame
    // is hidden, and a second refusal would then add the error height again.
    const bool wasShown = !m_correctionError->isHidden();
    const bool shown = message.has_value();
    // One line, cut at its end when narrower than the sentence; assistive clients get the whole sentence.
    const QString full = message.value_or(QString());
    m_correctionError->setAccessibleName(full);
    m_correctionError->setToolTip(full);
    m_correctionError->setText(
        m_correctionError->fontMetrics().elidedText(full, Qt::ElideRight, m_correctionError->width()));
    if (shown != wasShown) {
        // The line opens under the field: everything above keeps its place and the editor grows downward.
        const int height = content->height() + (shown ? kErrorHeight : -kErrorHeight);
        content->setFixedSize(content->width(), height);
        m_correctionError->move(10, height - 6 - 16);
        m_correctionError->setVisible(shown);
        if (m_correctionFrame) m_correctionFrame->adjustSize();
    }
    if (shown) announce(m_correctionError);
}

// An open editor is cancelled only when there is something to revert; otherwise its typed text
// stays.
void TranscriptView::revertSelectedCaptions() {
    if (onRevertCaption && m_correctionField && !m_model.originalCaptionTargets().empty()) cancelCorrection();
    m_model.revertSelectedCaptions();
}

// Returns false if some text could not be committed and `discard` is not set; that text then stays
// open. The model's draft comes first, so if it fails the correction is not tried.
bool TranscriptView::finishTextEditing(bool discard) {
    if (m_model.hasOpenDraft() && !m_model.commitDraft()) {
        if (!discard) return false;
        m_model.discardDraft();
    }
    if (m_correctionField) {
        commitCorrection();
        // commitCorrection clears this pointer unless the text was refused, so a field that is
        // still set means a refusal.
        if (m_correctionField) {
            if (!discard) return false;
            dismissPopover();
        }
    }
    return true;
}

// Takes plain Escape, with or without the keypad flag. Only the key press cancels; another event
// type, such as a shortcut override, is just accepted so that no shortcut takes the key.
bool TranscriptView::correctionKey(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (event->type() == QEvent::KeyPress) cancelCorrection();
    event->accept();
    return true;
}

}  // namespace tessary::app
