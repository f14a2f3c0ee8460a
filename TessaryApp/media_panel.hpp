#pragma once

#include <QString>

class QFileDialog;

namespace tessary::app {

// The file types the Import Media and library panels offer: movies, photos and 360-degree camera originals.
[[nodiscard]] QString media_panel_filter();
// Puts the panel's explanation above its file list, where a person reads it first.
void set_panel_message(QFileDialog& panel, const QString& message);

}  // namespace tessary::app
