#include "Quillmar/Shell/ReopenChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace quillmar::shell {

ReopenChannel::ReopenChannel(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

ReopenChannel::~ReopenChannel() {
    if (server_) server_->close();
}

std::filesystem::path ReopenChannel::socketPathBeside(const std::filesystem::path& lockFile) {
    auto path = lockFile;
    path.replace_extension(".reopen");
    return path;
}

bool ReopenChannel::listen(std::function<void()> reopen) {
    if (server_) return true;
    reopen_ = std::move(reopen);
    const QString path = QString::fromStdString(socketPath_.string());
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) return false;
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            if (reopen_) reopen_();
        }
    });
    server_ = std::move(server);
    return true;
}

void ReopenChannel::knock(const std::filesystem::path& socketPath) {
    auto* socket = new QLocalSocket;
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket] { socket->disconnectFromServer(); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToServer(QString::fromStdString(socketPath.string()));
}

}  // namespace quillmar::shell
