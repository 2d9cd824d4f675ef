#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace quillmar::shell {

// Starting the app again while it runs brings the running copy's window forward, as opening
// an app that is already open does: the new copy knocks on a socket beside the instance lock
// (in the user's private runtime folder) and leaves. A knock may carry one request (the rename
// of an item the file manager hands the app), at most kMaximumRequestBytes; whoever may reach
// the folder is the user, but the request is still only data to check, never trusted.
class ReopenChannel : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaximumRequestBytes = 16 * 1024;

    explicit ReopenChannel(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~ReopenChannel() override;

    // "production-instance.reopen" or "debug-instance.reopen" beside the lock file.
    static std::filesystem::path socketPathBeside(const std::filesystem::path& lockFile);

    // Listens for knocks; `reopen` runs on the main thread for each, with what the knock carried
    // (empty for a plain knock; a knock carrying more than the limit is dropped). Only the copy
    // holding the instance lock calls this, so a leftover socket at the path is its own
    // predecessor's.
    bool listen(std::function<void(const std::string& request)> reopen);
    // Knocks once carrying `request`, without waiting; nothing happens when no copy listens.
    // `done` runs on the main thread once the knock was delivered or could not be.
    static void knock(const std::filesystem::path& socketPath, const std::string& request = {},
                      std::function<void()> done = {});

private:
    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const std::string&)> reopen_;
};

}  // namespace quillmar::shell
