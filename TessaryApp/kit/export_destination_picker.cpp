/*
 * Wraps one save dialog in a single-use request. choose opens the dialog without blocking, and its
 * finished signal leads to answerStep, which delivers the path. m_responsePending lets one finish
 * through, and cancel rejects an open dialog so that it ends in the same step, with no file.
 */
#include "TessaryApp/kit/export_destination_picker.hpp"

#include <QFileDialog>

#include "TessaryApp/kit/panel_defaults_guard.hpp"

namespace tessary::app {

ExportDestinationPicker::ExportDestinationPicker(QFileDialog* dialog, QObject* parent)
    : QObject(parent), m_dialog(dialog) {
    connect(m_dialog, &QDialog::finished, this, &ExportDestinationPicker::answerStep);
}

ExportDestinationPicker::~ExportDestinationPicker() {
    if (m_dialog) m_dialog->deleteLater();
}

void ExportDestinationPicker::choose(Answer answer) {
    if (m_requested || m_invalidated) {
        answer(std::nullopt);
        return;
    }
    m_requested = true;
    if (!m_dialog) {
        m_completed = true;
        answer(std::nullopt);
        return;
    }
    m_answer = std::move(answer);
    m_responsePending = true;
    m_dialog->open();
}

void ExportDestinationPicker::answerStep(int result) {
    if (!m_responsePending) return;  // the answer was taken already
    m_responsePending = false;
    m_completed = true;
    if (m_dialog) m_dialog->hide();
    PanelDefaultsGuard::scheduleRestore();
    std::optional<QString> chosen;
    if (result == QDialog::Accepted && !m_invalidated && m_dialog && !m_dialog->selectedFiles().isEmpty())
        chosen = m_dialog->selectedFiles().front();
    // The callback runs from a local and no member is touched after it, so it may delete this
    // picker.
    if (Answer answer = std::exchange(m_answer, nullptr)) answer(chosen);
}

void ExportDestinationPicker::cancel() {
    if (m_invalidated || m_completed) return;
    // Set before reject, which emits finished and so runs answerStep, where this flag withholds
    // the file.
    m_invalidated = true;
    if (m_responsePending && m_dialog) m_dialog->reject();  // its answer step then delivers nothing
}

}  // namespace tessary::app
