/*
 * Builds the caption editor shown in the popover and turns its text into a correction, a revert or
 * no change. show() lays out the widgets and then records the open group; Return and the Done
 * button lead to commit(), Escape to cancel() and the Use Original button to useOriginal(). All
 * three go through clear() before closing the popover, since clear() compares this editor's frame
 * with the popover's current one. A set m_group marks an editor as open, so what is needed from it
 * must be copied before clear().
 */
#include "TessaryApp/transcript/transcript_correction_editor.hpp"

#include <algorithm>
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
#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/models/transcript_correction.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"

namespace tessary::app {
namespace {

constexpr int kEditorHeight = 66;  // with a one-line hint
constexpr int kHintLineHeight = 16;
constexpr int kErrorHeight = 20;

QFont system_font(qreal size) {
    QFont f = QApplication::font();
    f.setPointSizeF(size);
    return f;
}

void announce(QLabel* label) {
    // Without an active assistive client there is nobody to tell, so no event is built.
    if (!label || !QAccessible::isActive()) return;
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace

TranscriptCorrectionEditor::TranscriptCorrectionEditor(QWidget& view, const TranscriptEditing& model,
                                                       const TranscriptCallbacks& callbacks, TranscriptPopover& popover)
    : m_view(view), m_model(model), m_callbacks(callbacks), m_popover(popover) {}

QLineEdit* TranscriptCorrectionEditor::field() const { return m_field.data(); }

void TranscriptCorrectionEditor::show(const model::TranscriptElement& group, const QRectF& anchor) {
    const int width = static_cast<int>(correction_editor_width(anchor.width()));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("captionEditor"));

    auto* field = new ui::FindForwardingTextField(content);
    auto* hint = new QLabel(content);
    hint->setObjectName(QStringLiteral("captionHint"));
    hint->setFont(system_font(11));
    // The editor's secondary text colour: a desktop palette's placeholder colour can all but vanish on the
    // popover's dark surface.
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, ui::TextColors::secondary(&m_view));
    hint->setPalette(hintPalette);
    hint->setWordWrap(true);

    // The button for the recognized words appears only when there is a revert callback and at
    // least one correction covers this group; recognized stays empty otherwise.
    std::optional<QString> recognized;
    if (m_callbacks.onRevertCaption && !corrections(m_model.project(), group.transcriptId, group.atomIds).empty())
        recognized = qt(recognizedText(m_model.project(), group.transcriptId, group.atomIds));
    ui::HoverButton* original = nullptr;
    int hintWidth = width - 20;
    if (recognized) {
        auto factory = ui::NativeStyle::button(QStringLiteral("Use Original"), std::nullopt, std::nullopt,
                                               [this] { useOriginal(); });
        original = new ui::HoverButton(*factory, content);
        original->setObjectName(QStringLiteral("captionUseOriginal"));
        // Scales with the application's font, 13 points giving 11, while the hint and the error
        // keep a fixed 11.
        original->setFont(system_font(QApplication::font().pointSizeF() * 11 / 13));
        const QString tip = QStringLiteral("Show the recognized words again: “%1”").arg(*recognized);
        original->set_tip(tip);
        original->setAccessibleDescription(tip);
        // The hint gives up the button's width and a gap of 6: with an editor 300 wide and a
        // button of 90, it goes from 280 to 184.
        hintWidth -= original->sizeHint().width() + 6;
    }
    // The hint is never cut: it wraps, and the editor is as tall as the longer of its two sentences needs, so
    // the editor keeps its size while the field empties and fills.
    int hintHeight = kHintLineHeight;
    for (const std::string_view sentence : {kCorrectionHint, kCorrectionHidingHint}) {
        // Set here only to measure; the sentence that fits the field's text is put in further
        // down.
        hint->setText(qt(sentence));
        hintHeight = std::max(hintHeight, hint->heightForWidth(hintWidth));
    }
    // The base height already holds one hint line of 16, so only the excess is added: a hint 32
    // high gives 66 + 32 - 16 = 82.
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
    // Placed from the bottom edge, so a taller hint pushes the field down rather than running into
    // it. It ends 7 short of the Done button, which starts at width - 57.
    field->setGeometry(10, height - 9 - 24, width - 74, 24);
    connect(field, &QLineEdit::returnPressed, this, [this] { commit(); });
    // textEdited comes from the user's edits and not from setText(). Each edit takes away the last
    // error and picks the hint anew for the current text.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        showError(std::nullopt);
        if (m_hint) m_hint->setText(qt(correctionHint(utf16(text))));
    });
    hint->setText(qt(correctionHint(utf16(field->text()))));

    auto factory = ui::NativeStyle::button(QStringLiteral("Done"), std::nullopt, std::nullopt, [this] { commit(); });
    auto* done = new ui::HoverButton(*factory, content);
    done->setObjectName(QStringLiteral("captionDone"));
    done->setGeometry(width - 57, height - 8 - 26, 47, 26);

    auto* error = new QLabel(content);
    error->setObjectName(QStringLiteral("captionError"));
    error->setFont(system_font(11));
    QPalette errorPalette = error->palette();
    errorPalette.setColor(QPalette::WindowText, ui::EditorColors::errorColor().resolve(&m_view));
    error->setPalette(errorPalette);
    error->setGeometry(10, height - 6 - 16, width - 20, 16);
    // At this height the error line would lie over the field; showError() makes room before it
    // shows it.
    error->hide();

    m_popover.show(content, anchor, true, QMargins());
    // Set after the popover opened: opening it clears whatever editor was open before.
    m_group = group;
    m_field = field;
    m_hint = hint;
    m_error = error;
    m_frame = m_popover.frame();
    // A press elsewhere only hides the editor: its typed text stays for finishing text editing.
    m_popover.keep(m_frame);
    // Lets eventFilter() see the field's keys before the field does.
    field->installEventFilter(this);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void TranscriptCorrectionEditor::commit() {
    // After clear() both are empty, so a commit arriving late does nothing.
    if (!m_group || !m_field) return;
    // The last argument tells the rules whether a revert can be carried out at all.
    const CorrectionCommit outcome =
        correction_commit(m_model.project(), *m_group, utf16(m_field->text()), bool(m_callbacks.onRevertCaption));
    // A refusal leaves the group, the field and its text in place, so the user can go on from
    // there; end(false) puts the cursor after the text and drops any selection.
    if (outcome.kind == CorrectionCommit::Kind::refused) {
        QApplication::beep();
        showError(qt(outcome.message));
        if (!m_field->hasFocus()) m_field->setFocus(Qt::OtherFocusReason);
        m_field->end(false);
        return;
    }
    // Copied because clear() resets m_group, and the correction callback still needs it.
    const model::TranscriptElement group = *m_group;
    const bool fieldHadFocus = m_field->hasFocus();
    clear();
    m_popover.close();
    // The field lived in the window: the keyboard goes back to where it was before the editor took it.
    if (fieldHadFocus) m_view.setFocus(Qt::OtherFocusReason);
    // Callbacks run last, when this editor's state is gone, so one that opens another editor does
    // not have it cleared afterwards. Unchanged text just closes the editor; a refusal has already
    // returned above and is listed to complete the switch.
    switch (outcome.kind) {
    case CorrectionCommit::Kind::reverted:
        if (m_callbacks.onRevertCaption) m_callbacks.onRevertCaption({outcome.target});
        break;
    case CorrectionCommit::Kind::corrected:
        if (m_callbacks.onCorrect) m_callbacks.onCorrect(group, outcome.text);
        break;
    case CorrectionCommit::Kind::unchanged:
    case CorrectionCommit::Kind::refused: break;
    }
}

void TranscriptCorrectionEditor::useOriginal() {
    if (!m_group) return;
    const model::TranscriptElement group = *m_group;
    // Looked up before clear(). When no atoms are found the editor simply closes, and in either
    // case the typed text is dropped.
    const std::vector<std::string> atoms = original_caption_atoms(m_model.project(), group);
    clear();
    if (!atoms.empty() && m_callbacks.onRevertCaption)
        m_callbacks.onRevertCaption({editor::RevertTarget{group.transcriptId, atoms}});
    m_popover.close();
    m_view.setFocus(Qt::OtherFocusReason);
}

void TranscriptCorrectionEditor::cancel() {
    // Nothing is sent: the typed text goes with the editor.
    clear();
    m_popover.close();
    m_view.setFocus(Qt::OtherFocusReason);
}

void TranscriptCorrectionEditor::clear() {
    m_group.reset();
    m_field = nullptr;
    m_hint = nullptr;
    m_error = nullptr;
    // An editor closed by a press elsewhere was kept (hidden) for its typed text; it goes now.
    if (m_frame && m_frame != m_popover.frame()) m_frame->deleteLater();
    // The hold is released only if this editor had a frame; with none, the popover is left alone.
    if (m_frame) m_popover.keep(nullptr);
    m_frame = nullptr;
}

void TranscriptCorrectionEditor::showError(std::optional<QString> message) {
    if (!m_error) return;
    QWidget* content = m_error->parentWidget();
    // isHidden() asks about the label itself, while isVisible() would also be false when the whole
    // editor is hidden by a press elsewhere, and the height would then be added a second time.
    const bool wasShown = !m_error->isHidden();
    const bool shown = message.has_value();
    // One line, cut at its end when narrower than the sentence; assistive clients get the whole sentence.
    const QString full = message.value_or(QString());
    m_error->setAccessibleName(full);
    m_error->setToolTip(full);
    m_error->setText(m_error->fontMetrics().elidedText(full, Qt::ElideRight, m_error->width()));
    // Only a change between shown and hidden resizes the editor: a second error replaces the text
    // without growing it again.
    if (shown != wasShown) {
        // The line opens under the field: everything above keeps its place and the editor grows downward.
        const int height = content->height() + (shown ? kErrorHeight : -kErrorHeight);
        content->setFixedSize(content->width(), height);
        // With a base height of 66 the field ends at 57; growing to 86 puts the line at 64, clear
        // of the field.
        m_error->move(10, height - 6 - 16);
        m_error->setVisible(shown);
        // The frame has to follow the content's new fixed size.
        if (m_frame) m_frame->adjustSize();
    }
    // Announced for every message, including one that replaces another.
    if (shown) announce(m_error);
}

// Escape in the field closes the editor, before the window's shortcuts see it.
bool TranscriptCorrectionEditor::eventFilter(QObject* watched, QEvent* event) {
    // Once clear() has run, m_field is null and no watched object matches, so events pass through
    // untouched.
    if (watched != m_field || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape on the keypad counts too, but with Shift, Ctrl or another modifier the key is left to
    // others.
    if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // Qt sends ShortcutOverride before the key press. Accepting it keeps a window shortcut from
    // taking Escape, and the key then arrives as a KeyPress, so cancel() runs once, on the second
    // event.
    if (event->type() == QEvent::KeyPress) cancel();
    event->accept();
    return true;
}

}  // namespace tessary::app
