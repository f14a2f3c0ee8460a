#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QLocalServer>
#include <QString>
#include <QStringList>

namespace tessary::app {

// One running Tessary per user and settings suite. A later launch (the desktop opening files, the launcher
// clicked again) hands its files to the running program, which brings its window forward, and then ends.
// The socket lives in the user's private runtime folder and accepts only the same user.
class SingleInstance {
public:
    // The socket path for this user and suite: $XDG_RUNTIME_DIR/tessary-<suite or "app">.socket.
    [[nodiscard]] static QString socketPath(const std::optional<std::string>& suite);

    // Hands `paths` (made absolute) to a program already listening at `path`; true when it took them.
    [[nodiscard]] static bool handOff(const QString& path, const QStringList& paths);

    // Listens at `path` (a stale socket of an ended program is replaced); `onRequest` gets each later launch's
    // paths on the main thread. False when the socket cannot be made: the program then runs on its own.
    bool listen(const QString& path, std::function<void(const QStringList&)> onRequest);

private:
    QLocalServer m_server;
    std::function<void(const QStringList&)> m_onRequest;
};

}  // namespace tessary::app
