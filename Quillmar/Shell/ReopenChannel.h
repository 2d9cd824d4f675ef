#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace quillmar::shell {

// Starting the app again while it runs brings the running copy's window forward, as opening
// an app that is already open does: the new copy knocks on a socket beside the instance lock
// (in the user's private runtime folder) and leaves. A knock carries no data; whoever may
// reach the folder is the user.
class ReopenChannel : public QObject {
    Q_OBJECT

public:
    explicit ReopenChannel(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~ReopenChannel() override;

    // "production-instance.reopen" or "debug-instance.reopen" beside the lock file.
    static std::filesystem::path socketPathBeside(const std::filesystem::path& lockFile);

    // Listens for knocks; `reopen` runs on the main thread for each. Only the copy holding
    // the instance lock calls this, so a leftover socket at the path is its own predecessor's.
    bool listen(std::function<void()> reopen);
    // Knocks once, without waiting; nothing happens when no copy listens.
    static void knock(const std::filesystem::path& socketPath);

private:
    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> reopen_;
};

}  // namespace quillmar::shell
