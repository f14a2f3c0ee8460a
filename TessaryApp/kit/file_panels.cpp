// The editor's file panels (Import Media, the library's add and link panels, Open, New, Locate) and the file
// manager that shows chosen files.
#include "TessaryApp/kit/file_panels.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>

#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

QString media_panel_filter() {
    return QStringLiteral("Videos and photos (*.mov *.qt *.mp4 *.m4v *.jpg *.jpeg *.png *.heic *.heif *.insv)");
}

void set_panel_message(QFileDialog& panel, const QString& message) {
    auto* label = new QLabel(message, &panel);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

std::optional<std::filesystem::path> run_panel(QFileDialog& panel, const std::optional<std::filesystem::path>& near) {
    // The toolkit's own dialog: the same on every desktop, and one a test can fill in.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    PanelDefaultsGuard::prepare(panel, near ? std::optional(qt(near->string())) : std::nullopt);
    const bool chosen = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    PanelDefaultsGuard::scheduleRestore();
    if (!chosen) return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

void reveal_in_file_manager(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    QStringList urls;
    for (const std::filesystem::path& file : files) urls << QUrl::fromLocalFile(qt(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << urls << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    // No file manager answers on the bus: open the folder that holds the first file instead.
    QDesktopServices::openUrl(QUrl::fromLocalFile(qt(files.front().parent_path().string())));
}

}  // namespace tessary::app
