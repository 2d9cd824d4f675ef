/*
 * Builds an ext4 volume out of a plain file. The constructor sizes and formats the image, attaches
 * it to a loop device and mounts that; a refused step leaves its reason in skipReason_ and ends
 * the constructor there. device_ and deviceNumber_ are filled as the steps succeed, and the
 * destructor reads them to decide what to undo.
 */
#include "tests/support/LoopMount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/core/ProcessRunner.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

platform::ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
    platform::ProcessRequest request;
    request.executable = program;
    request.arguments = std::move(arguments);
    request.timeout = std::chrono::seconds(60);
    return platform::SystemProcessRunner().run(request);
}

std::string describe(const platform::ProcessResult& result) {
    if (!result.launched) return result.launchError;
    return "status " + std::to_string(result.exitStatus) + ": " + result.standardError;
}

std::string firstTool(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates)
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

}  // namespace

LoopMount::LoopMount(const fs::path& folder, int sizeMiB, const std::string& name)
    : image_(folder / (name + ".img")), mountPoint_(folder / name) {
    if (::geteuid() != 0) {
        skipReason_ = "loop mounts need root";
        return;
    }
    const std::string mkfs = firstTool({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"});
    const std::string losetup = firstTool({"/usr/sbin/losetup", "/sbin/losetup"});
    if (mkfs.empty() || losetup.empty()) {
        skipReason_ = "mkfs.ext4 or losetup is not installed";
        return;
    }
    fs::create_directories(mountPoint_);
    { std::ofstream(image_).close(); }
    // Widened before the shift, since 2048 << 20 would overflow an int; 64 gives 67108864 bytes.
    fs::resize_file(image_, static_cast<std::uintmax_t>(sizeMiB) << 20);
    if (auto made = run(mkfs, {"-q", "-F", image_.string()}); !made.succeeded()) {
        skipReason_ = "mkfs.ext4 refused: " + describe(made);
        return;
    }
    auto attached = run(losetup, {"--find", "--show", image_.string()});
    if (!attached.succeeded()) {
        skipReason_ = "losetup refused: " + describe(attached);
        return;
    }
    // losetup prints the device it picked, so "/dev/loop3\n" becomes "/dev/loop3". From here on
    // the destructor detaches it, even if the mount below is refused.
    device_ = attached.standardOutput.substr(0, attached.standardOutput.find('\n'));
    if (::mount(device_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) != 0) {
        skipReason_ = std::string("mount refused: ") + std::strerror(errno);
        return;
    }
    // Read after mounting, because before it the folder would report the device of the file system
    // it lies in.
    struct stat info {};
    if (::stat(mountPoint_.c_str(), &info) == 0) deviceNumber_ = info.st_dev;
}

LoopMount::~LoopMount() {
    // A test may have unmounted the volume itself. MNT_DETACH lets the unmount go through while
    // files on it are still open.
    if (stillMounted()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!device_.empty()) {
        const std::string losetup = firstTool({"/usr/sbin/losetup", "/sbin/losetup"});
        run(losetup, {"--detach", device_});
    }
    std::error_code error;
    fs::remove(image_, error);
}

bool LoopMount::stillMounted() const {
    if (deviceNumber_ == 0) return false;
    std::ifstream table("/proc/self/mountinfo");
    // The spaces make the match exact: " 7:3 " is found neither in "7:30" nor in "17:3".
    const std::string wanted =
        " " + std::to_string(::major(deviceNumber_)) + ":" + std::to_string(::minor(deviceNumber_)) + " ";
    for (std::string line; std::getline(table, line);)
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

}  // namespace quillmar::testing
