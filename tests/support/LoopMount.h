#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::testing {

// A small ext4 image made by the test, attached to a loop device and mounted in the test's
// folder: a real external volume. Where the machine refuses (no root, no loop devices, no
// mount in this namespace), it is not mounted and says why. Unmounted (if it still is) and
// detached when the object goes.
class LoopMount {
public:
    // The image (`sizeMiB`) and the mount point are made in `folder`.
    LoopMount(const std::filesystem::path& folder, int sizeMiB, const std::string& name = "Stick");
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return !skipReason_; }
    // Why there is no mount.
    const std::optional<std::string>& skipReason() const { return skipReason_; }

    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    const std::string& device() const { return device_; }         // "/dev/loop3"
    std::uint64_t deviceNumber() const { return deviceNumber_; }  // the file system's st_dev
    // Whether the file system is still in this namespace's mount table.
    bool stillMounted() const;

private:
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string device_;
    std::uint64_t deviceNumber_ = 0;
    std::optional<std::string> skipReason_;
};

}  // namespace quillmar::testing
