/*
 * Takes a snapshot of the file dialog keys when the guard is made and later writes that state
 * back, undoing what dialogs saved in between. The one guard for the process exists only after
 * install has run with a defaults suite active; restore then runs on each scheduleRestore and once
 * more as the application quits.
 */
#include "TessaryApp/kit/panel_defaults_guard.hpp"

#include <memory>
#include <set>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include "TessaryApp/kit/app_settings.hpp"

Q_LOGGING_CATEGORY(tessaryDefaults, "com.tessary.app.defaults")

namespace tessary::app {

namespace {

std::unique_ptr<PanelDefaultsGuard>& slot() {
    static std::unique_ptr<PanelDefaultsGuard> guard;
    return guard;
}

}  // namespace

PanelDefaultsGuard::PanelDefaultsGuard(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {
    m_original = panelKeys();
}

void PanelDefaultsGuard::install() {
    if (!AppDefaults::isSuiteActive() || slot()) return;
    slot() = std::make_unique<PanelDefaultsGuard>(std::make_unique<QSettings>(QSettings::UserScope, "QtProject"));
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        if (PanelDefaultsGuard* guard = installed()) (void)guard->restore();  // the changed keys are logged already
    });
}

PanelDefaultsGuard* PanelDefaultsGuard::installed() { return slot().get(); }

QVariantMap PanelDefaultsGuard::panelKeys() const {
    // Loads what others have written to the store since the last read, so the comparison in
    // restore sees the dialogs' changes.
    m_settings->sync();
    QVariantMap keys;
    for (const QString& key : m_settings->allKeys())
        if (key.startsWith(kPanelPrefix)) keys.insert(key, m_settings->value(key));
    return keys;
}

QStringList PanelDefaultsGuard::restore() {
    const QVariantMap current = panelKeys();
    // The union of old and new keys covers every case. With a=1, b=2 at the snapshot and a=5, c=3
    // now, a and b get their old values, c is removed, and the sorted result is a, b, c.
    std::set<QString> all;
    for (auto it = current.begin(); it != current.end(); ++it) all.insert(it.key());
    for (auto it = m_original.begin(); it != m_original.end(); ++it) all.insert(it.key());
    QStringList changed;
    for (const QString& key : all) {
        const auto original = m_original.find(key);
        const auto now = current.find(key);
        if (original != m_original.end()) {
            if (now != current.end() && now.value() == original.value()) continue;
            m_settings->setValue(key, original.value());
        } else {
            m_settings->remove(key);
        }
        changed.push_back(key);
    }
    if (!changed.isEmpty()) {
        m_settings->sync();
        qCInfo(tessaryDefaults, "Put back panel defaults: %s", qUtf8Printable(changed.join(", ")));
    }
    return changed;
}

void PanelDefaultsGuard::prepare(QFileDialog& dialog, const std::optional<QString>& near) {
    if (!AppDefaults::isSuiteActive()) return;
    if (near) {
        // cleanPath drops a trailing slash, so "/videos/talk/" gives "/videos", the folder holding
        // it, just as "/videos/a.mov" does.
        dialog.setDirectory(QFileInfo(QDir::cleanPath(*near)).absolutePath());
        return;
    }
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
}

void PanelDefaultsGuard::scheduleRestore() {
    auto run = [] {
        if (PanelDefaultsGuard* guard = installed()) (void)guard->restore();  // the changed keys are logged
    };
    run();
    // Each run compares afresh and writes only if a key differs again.
    for (int delay : {500, 2000, 10000, 40000}) QTimer::singleShot(delay, qApp, run);
}

}  // namespace tessary::app
