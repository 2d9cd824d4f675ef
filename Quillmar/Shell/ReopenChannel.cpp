/*
 * Carries a short request from a newly started copy to the running one over a local socket. The
 * knocker connects, writes and hangs up; the listener gathers the bytes and takes the hang-up as
 * the end of the request, so there is no length or terminator. Both sides work through signals and
 * need a running event loop.
 */
#include "Quillmar/Shell/ReopenChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <memory>
#include <utility>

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

bool ReopenChannel::listen(std::function<void(const std::string&)> reopen) {
    // A second call while listening succeeds but keeps the first callback.
    if (server_) return true;
    reopen_ = std::move(reopen);
    const QString path = QString::fromStdString(socketPath_.string());
    // A socket file left by a copy that crashed would otherwise make listen() fail.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) return false;
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // The knock's request is whatever came before the knocker hung up; served once.
            auto request = std::make_shared<QByteArray>();
            auto served = std::make_shared<bool>(false);
            const auto serve = [this, socket, request, served] {
                if (std::exchange(*served, true)) return;
                *request += socket->readAll();
                socket->deleteLater();
                if (request->size() > kMaximumRequestBytes) return;
                if (reopen_) reopen_(request->toStdString());
            };
            connect(socket, &QLocalSocket::readyRead, socket, [socket, request] {
                *request += socket->readAll();
                // Aborting leads to serve() through the disconnected signal, and its own size
                // check then drops the request: 16384 bytes are accepted, 16385 are not.
                if (request->size() > kMaximumRequestBytes) socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, serve);
            // A quick knocker may be gone before the signal was connected, and no signal would
            // follow; the served flag keeps the two routes from running the callback twice.
            if (socket->state() != QLocalSocket::ConnectedState) serve();
        }
    });
    server_ = std::move(server);
    return true;
}

void ReopenChannel::knock(const std::filesystem::path& socketPath, const std::string& request,
                          std::function<void()> done) {
    auto* socket = new QLocalSocket;
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    // An error and a disconnect can both arrive for one knock, so the callback is emptied as it is
    // taken and runs once. The socket has no parent and is released here.
    const auto finish = [socket, finished] {
        if (*finished) std::exchange(*finished, nullptr)();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, request] {
        socket->write(request.data(), static_cast<qint64>(request.size()));
        // Hanging up after the write: the bytes go first, then the end the listener waits for.
        socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, finish);
    socket->connectToServer(QString::fromStdString(socketPath.string()));
}

}  // namespace quillmar::shell
