/*
 * Keeps at most one line edit open over the view and turns its closing into one send or none.
 * begin() replaces whatever field is open and remembers the overlay's id; finish() reads and sends
 * the wording, and abandon(), reached from the event filter, drops it. All three take m_field out
 * before the old widget is hidden, so field() is already empty while it closes.
 */
#include "TessaryApp/preview/preview_text_editor.hpp"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QWidget>

namespace tessary::app {

namespace {

// Takes a field out of the view; it no longer reports anything (its end of editing included).
void remove_preview_text_field(QPointer<ui::FindForwardingTextField> field, QObject* editor) {
    if (!field) return;
    // Comes before hide(): hiding a focused field ends its editing, and that signal would run
    // finish() a second time.
    field->disconnect(editor);
    field->removeEventFilter(editor);
    field->hide();
    // Deferred because this runs inside the field's own signal or key event, which still has to
    // return through it.
    field->deleteLater();
}

}  // namespace

PreviewTextEditor::PreviewTextEditor(QWidget* view, std::function<void(const std::string&, const std::string&)> send,
                                     std::function<void()> changed)
    : m_view(view), m_send(std::move(send)), m_changed(std::move(changed)) {}

PreviewTextEditor::~PreviewTextEditor() = default;

void PreviewTextEditor::begin(const std::string& id, const QString& text, const QRectF& rect) {
    remove_preview_text_field(std::exchange(m_field, nullptr), this);
    auto* field = new ui::FindForwardingTextField(m_view);
    field->setText(text);
    QFont font = field->font();
    font.setBold(true);
    // Half the outline's height, held within 16 to 28 pixels: 40 gives 20, 20 gives 16 and 100
    // gives 28.
    font.setPixelSize(int(std::max(std::min(rect.height() * 0.5, 28.0), 16.0)));
    field->setFont(font);
    field->setAlignment(Qt::AlignCenter);
    field->setStyleSheet("QLineEdit { color: white; background: rgb(33, 33, 33); border: 1px solid gray; }");
    field->setAccessibleName("Text overlay wording");
    field->setGeometry(rect.adjusted(-8, -4, 8, 4).toRect());
    field->installEventFilter(this);
    connect(field, &QLineEdit::returnPressed, this, [this] { finish(); });
    connect(field, &QLineEdit::editingFinished, this, [this] { finish(); });
    m_field = field;
    m_editingID = id;
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    m_changed();
}

void PreviewTextEditor::finish() {
    // Both fields are cleared first: Return followed by the end of editing finds nothing left to send.
    QPointer<ui::FindForwardingTextField> field = std::exchange(m_field, nullptr);
    const std::optional<std::string> id = std::exchange(m_editingID, std::nullopt);
    if (field) {
        const QString text = field->text().trimmed();
        remove_preview_text_field(field, this);
        // By now field() is null, so the callback finds no edit open.
        if (id && !text.isEmpty()) m_send(*id, text.toStdString());
    }
    m_changed();
}

void PreviewTextEditor::abandon() {
    m_editingID.reset();
    remove_preview_text_field(std::exchange(m_field, nullptr), this);
    m_changed();
    // Hiding the field passes the focus along the chain, which need not lead to the view.
    m_view->setFocus(Qt::OtherFocusReason);
}

bool PreviewTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        abandon();
        // Escape ends here, so the field does not handle it too.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessary::app
