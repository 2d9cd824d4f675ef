#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "platform/core/HostRoot.h"

namespace quillmar::shell {

// One running copy per user and channel: an exclusive advisory lock on a file in the user's
// runtime folder, held on an open descriptor. The kernel drops the lock when the descriptor
// closes, so a copy that crashes or is killed never leaves its successor locked out.
class InstanceLock {
public:
    explicit InstanceLock(std::filesystem::path file);
    ~InstanceLock();

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // "production-instance.lock" or "debug-instance.lock".
    static std::string fileName(QuillmarAppChannel channel);

    // The user's runtime folder for the app. At the host root "/" that is "quillmar" in the
    // session's runtime folder ($XDG_RUNTIME_DIR, else "/run/user/<uid>") when it is a private
    // folder of the user's, else the app's folder in the user's Library; below a private host
    // root it is "/run/user/<uid>/quillmar" there.
    static std::filesystem::path runtimeFolder(const platform::HostRoot& root, uid_t user,
                                               const std::optional<std::string>& xdgRuntimeDir);
    // The same for this process (its user and environment).
    static std::filesystem::path runtimeFolder(const platform::HostRoot& root);

    // Takes the lock: creates the folder (0700) when missing, opens or creates the file with
    // mode 0600 (resetting a wider mode) and locks it without waiting. False when the folder
    // or file cannot be made or opened, is not the user's, or another copy holds the lock.
    bool acquire();
    // Closes the descriptor, which ends the lock; nothing when not held.
    void release();
    bool isHeld() const { return fd_ >= 0; }
    // The last acquire() failed because another copy holds the lock (not for want of a file).
    bool isHeldByAnotherCopy() const { return heldElsewhere_; }

    const std::filesystem::path& file() const { return file_; }
    // Why the last acquire() failed; empty after a success.
    const std::string& lastError() const { return lastError_; }

private:
    bool fail(const std::string& reason);

    std::filesystem::path file_;
    int fd_ = -1;
    std::string lastError_;
    bool heldElsewhere_ = false;
};

}  // namespace quillmar::shell
