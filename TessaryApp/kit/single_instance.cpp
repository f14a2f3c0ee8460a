#include "TessaryApp/kit/single_instance.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include "platform/json/json_value.hpp"

namespace tessary::app {

namespace {

constexpr int kWaitMilliseconds = 2000;
constexpr qint64 kMaximumRequest = 1 << 20;  // a launch's file list; anything larger is not a launch

}  // namespace

QString SingleInstance::socketPath(const std::optional<std::string>& suite) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + "/tessary-" + QString::fromStdString(suite.value_or("app")) + ".socket";
}

bool SingleInstance::handOff(const QString& path, const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMilliseconds)) return false;
    // The request is one line: a JSON array of the absolute paths.
    platform::JsonValue::Array request;
    for (const QString& file : paths) request.emplace_back(QFileInfo(file).absoluteFilePath().toStdString());
    const auto text = platform::write_json(request, platform::JsonStyle::compact);
    if (!text) return false;  // cannot happen: a list of strings always prints
    socket.write(QByteArray::fromStdString(*text + "\n"));
    if (!socket.waitForBytesWritten(kWaitMilliseconds)) return false;
    // The running program answers once it has the list, so this launch ends only after the hand-in.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kWaitMilliseconds)) return false;
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen(const QString& path, std::function<void(const QStringList&)> onRequest) {
    m_onRequest = std::move(onRequest);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path)) {
        // A socket left by a program that ended: nobody answered handOff, so it is safe to replace.
        QLocalServer::removeServer(path);
        if (!m_server.listen(path)) return false;
    }
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaximumRequest) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine()) return;
                const auto request = platform::parse_json(socket->readLine().toStdString());
                QStringList paths;
                if (request && request->is_array())
                    for (const platform::JsonValue& value : request->as_array())
                        if (value.is_string()) paths.push_back(QString::fromStdString(value.as_string()));
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                if (m_onRequest) m_onRequest(paths);
            });
        }
    });
    return true;
}

}  // namespace tessary::app
