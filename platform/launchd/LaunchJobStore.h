#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/launchd/LaunchJobState.h"

namespace quillmar::platform {

// The loaded jobs of our launchd, as files below the host root:
//   /private/var/db/quillmar-launchd/<label>.plist   the job and its state
//   /private/var/db/quillmar-launchd/<label>.lock    held while a process changes that state
//   /private/var/log/quillmar-launchd/<label>.log    launchd's own notes on the job
// Several processes change a job's state (launchctl runs, the job's supervisor): each reads
// and writes it under the job's lock, so no change is lost and an unloaded job stays unloaded.
class LaunchJobStore {
public:
    static constexpr const char* kStateFolder = "/private/var/db/quillmar-launchd";
    static constexpr const char* kLogFolder = "/private/var/log/quillmar-launchd";

    // The job's lock, held for the life of the object; released at once when it could not be
    // taken (the folders are not there and cannot be made).
    class Lock {
    public:
        explicit Lock(const std::filesystem::path& file);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool held() const { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    explicit LaunchJobStore(HostRoot root);

    // Makes both folders (mode 0700); the reason when that fails.
    std::optional<std::string> prepareFolders() const;

    // A Mac path below the host root; a path already below it is kept as it is.
    std::filesystem::path resolve(const std::string& path) const;

    std::filesystem::path stateFile(const std::string& label) const;
    std::filesystem::path logFile(const std::string& label) const;
    Lock lock(const std::string& label) const;

    // The state as stored, without asking whether its processes still run.
    std::optional<LaunchJobState> read(const std::string& label) const;
    // Atomically, mode 0600; the reason when it could not be written.
    std::optional<std::string> write(const LaunchJobState& state) const;
    void erase(const std::string& label) const;
    std::vector<std::string> labels() const;

    // A time-stamped line in launchd's notes on the job.
    void note(const std::string& label, const std::string& line) const;

private:
    HostRoot root_;
};

}  // namespace quillmar::platform
