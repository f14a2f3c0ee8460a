/*
 * Sets up a file panel once, then turns its answer into a fixed sequence: hide, schedule the
 * defaults restore, call the handler, run the waiters. A waiter registered before that is queued;
 * one registered after it runs on the spot. The panel is held through a QPointer, so the sequence
 * still completes when the dialog is already destroyed.
 */
#include "TessaryApp/library/library_media_picker.hpp"

#include <QFileDialog>

#include "TessaryApp/kit/panel_defaults_guard.hpp"

namespace tessary::app {

LibraryMediaPicker::LibraryMediaPicker(QFileDialog& panel, bool linking, bool spherical) : m_panel(&panel) {
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    // Files only: a folder is never taken, and a link names exactly one video.
    panel.setFileMode(linking ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
    const QString kind = linking || spherical ? QStringLiteral("Movies") : QStringLiteral("Videos and photos");
    // The patterns are joined by spaces inside the parentheses, so linking gives Movies (*.mov
    // *.qt *.mp4 *.m4v).
    panel.setNameFilter(kind + QStringLiteral(" (") + patterns(linking, spherical).join(u' ') + u')');
}

QStringList LibraryMediaPicker::patterns(bool linking, bool spherical) {
    QStringList patterns{QStringLiteral("*.mov"), QStringLiteral("*.qt"), QStringLiteral("*.mp4"),
                         QStringLiteral("*.m4v")};
    if (linking || spherical) return patterns;
    // The camera's own originals are movies too: added here, set aside by the import with a note.
    patterns << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg") << QStringLiteral("*.png")
             << QStringLiteral("*.heic") << QStringLiteral("*.heif") << QStringLiteral("*.insv");
    return patterns;
}

void LibraryMediaPicker::dismiss(int result, const std::function<void(int result)>& handler) {
    if (m_panel) m_panel->hide();
    PanelDefaultsGuard::scheduleRestore();
    if (handler) handler(result);
    // Set after the handler, so a waiter added from inside it is queued and runs in the loop
    // below.
    m_dismissed = true;
    // The member is emptied before the loop, so a waiter that registers another cannot change the
    // vector being walked.
    for (std::function<void()>& waiter : std::exchange(m_waiters, {}))
        if (waiter) waiter();
}

void LibraryMediaPicker::waitUntilDismissed(std::function<void()> then) {
    if (m_dismissed) {
        if (then) then();
        return;
    }
    m_waiters.push_back(std::move(then));
}

}  // namespace tessary::app
