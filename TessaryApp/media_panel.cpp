// What the Import Media panel and the library's add and link panels share.
#include "TessaryApp/media_panel.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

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

}  // namespace tessary::app
