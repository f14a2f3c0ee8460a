#include "QuorvelUI/inline_title_editor.hpp"

#include <QFocusEvent>
#include <QKeyEvent>

namespace tessary::ui {

InlineTitleEditor::InlineTitleEditor() = default;

InlineTitleEditor::~InlineTitleEditor() {
    if (m_field) {
        m_field->removeEventFilter(this);
        delete m_field.data();  // the editor owns its field, wherever it is placed
    }
}

FindForwardingTextField& InlineTitleEditor::field() {
    if (!m_field) {
        // Made lazily, and again if a host that held it was destroyed mid-edit.
        m_field = new FindForwardingTextField();
        m_field->setAccessibleName(tr("Video name"));
        m_field->setPlaceholderText(tr("Video name"));
        m_field->setFrame(true);
        m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
        m_field->installEventFilter(this);
    }
    return *m_field;
}

void InlineTitleEditor::begin(const QString& asset_id, const QString& title, const QString& placeholder,
                              const QFont& font, const QRect& frame, QWidget* host) {
    if (m_asset_id) commit();
    m_asset_id = asset_id;
    m_cancelled = false;
    m_host = host;
    FindForwardingTextField& edit = field();
    edit.setText(title);
    edit.setPlaceholderText(placeholder);
    edit.setFont(font);
    edit.setParent(host);
    edit.setGeometry(frame);
    edit.show();
    edit.raise();
    if (host && host->window()) edit.setFocus(Qt::OtherFocusReason);
    edit.selectAll();
}

void InlineTitleEditor::commit() {
    if (!m_asset_id) return;
    // Cleared first: the focus change caused by removing the field ends nothing further.
    const QString asset_id = *std::exchange(m_asset_id, std::nullopt);
    // A field destroyed with its host took the typed text with it: an empty report would clear the title.
    if (!m_field) return;
    FindForwardingTextField& edit = *m_field;
    const QString text = edit.text();
    const bool cancelled = m_cancelled;
    edit.hide();
    edit.setParent(nullptr);
    if (!cancelled && on_commit) on_commit(asset_id, text);
}

void InlineTitleEditor::cancel() {
    if (!m_asset_id) return;
    m_cancelled = true;
    end_editing();
}

void InlineTitleEditor::end_editing() {
    if (m_host && m_host->window() && m_field && m_field->hasFocus()) {
        m_host->setFocus(Qt::OtherFocusReason);  // the field's focus-out commits
    }
    if (m_asset_id) commit();
}

bool InlineTitleEditor::eventFilter(QObject* watched, QEvent* event) {
    // While the field is being destroyed it is no longer a FindForwardingTextField: its events are not ours, and
    // m_field must not even be read then (reading it casts the dying object to the field's type).
    auto* field = qobject_cast<FindForwardingTextField*>(watched);
    if (!field || field != m_field) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // A context menu or a popup over the field keeps the edit running.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) commit();
        return false;
    }
    if (event->type() == QEvent::KeyPress && m_asset_id) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            m_cancelled = true;
            end_editing();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: end_editing(); return true;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessary::ui
