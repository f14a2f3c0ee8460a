#pragma once

#include <optional>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QFileDialog;

namespace tessary::app {

// Keeps the file dialogs of a run with a defaults suite from leaving their remembered folders and history in the
// user's real settings: Qt's file dialogs remember them in the shared "QtProject" settings under "FileDialog/".
// Installed once at entry when a suite is active; each dialog's owner calls `prepare` before showing it and
// `scheduleRestore` when it has finished.
class PanelDefaultsGuard {
public:
    // Installs the process's guard, taking the panel keys as they are now; nothing without a suite or when installed.
    static void install();
    [[nodiscard]] static PanelDefaultsGuard* installed();

    // With a suite active, points the dialog at the folder holding `near`, else at the user's Videos folder.
    static void prepare(QFileDialog& dialog, const std::optional<QString>& near);
    // Puts the panel keys back now and again 0.5, 2, 10 and 40 seconds later (dialogs write when destroyed).
    static void scheduleRestore();

    // Puts the panel keys back to their state at install; returns the keys it changed, in order.
    QStringList restore();

    // A guard over a given settings store (tests use a scratch file).
    PanelDefaultsGuard(std::unique_ptr<QSettings> settings);

    static constexpr const char* kPanelPrefix = "FileDialog/";

private:
    [[nodiscard]] QVariantMap panelKeys() const;

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_original;
};

}  // namespace tessary::app
