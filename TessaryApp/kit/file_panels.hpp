#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QString>

class QFileDialog;

namespace tessary::app {

// The file types the Import Media and library panels offer: movies, photos and 360-degree camera originals.
[[nodiscard]] QString media_panel_filter();
// Puts the panel's explanation above its file list, where a person reads it first.
void set_panel_message(QFileDialog& panel, const QString& message);
// Runs a file panel modally, starting near `near` (the open project's folder); the chosen path, or none when
// cancelled.
[[nodiscard]] std::optional<std::filesystem::path> run_panel(QFileDialog& panel,
                                                             const std::optional<std::filesystem::path>& near);
// Shows the files selected in the file manager, or opens the folder of the first when none answers.
void reveal_in_file_manager(const std::vector<std::filesystem::path>& files);

}  // namespace tessary::app
