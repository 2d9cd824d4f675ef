/*
 * Lists the mounted volumes, from the kernel's mount table or from a list that was set, and drops
 * hidden mount points by the same test in both cases. The real list is read afresh on each call,
 * with the port parsed out of the mount options.
 */
#include "platform/network/MountedVolumes.h"

#include <charconv>

#include "platform/core/BlockingCall.h"
#include "platform/core/MountInfo.h"

namespace quillmar::platform::network {
namespace {

// The last component counts too: "/home/.cache/disk" and "/media/.disk" are hidden,
// "/media/disk.1" is not. The root "/" has no components and is shown.
bool hidden(const std::filesystem::path& mountPoint) {
    for (const auto& component : mountPoint.relative_path())
        if (component.native().starts_with('.')) return true;
    return false;
}

std::optional<std::uint16_t> portOf(const MountInfoEntry& entry) {
    const auto text = entry.superOption("port");
    if (!text) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a port number: "445" gives 445, while "445x", "0" and "65536" give
    // nothing.
    if (error != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

MountTableVolumes::MountTableVolumes(const HostRoot& root) : table_(root.resolve("/proc/self/mountinfo")) {}

std::vector<MountedVolume> MountTableVolumes::mountedVolumes() const {
    std::vector<MountedVolume> volumes;
    const auto entries = readMountInfo(table_);
    if (!entries) return volumes;
    for (const auto& entry : *entries) {
        if (hidden(entry.mountPoint)) continue;
        // Only the port is taken from the options: the rest may name the account.
        volumes.push_back({entry.mountPoint, entry.fileSystemType, entry.source, portOf(entry)});
    }
    return volumes;
}

std::vector<MountedVolume> SimulatedMountedVolumes::mountedVolumes() const {
    BlockingCall blocking{"mount table read"};
    std::lock_guard lock(mutex_);
    std::vector<MountedVolume> shown;
    for (const auto& volume : volumes_)
        if (!hidden(volume.mountPoint)) shown.push_back(volume);
    return shown;
}

void SimulatedMountedVolumes::setVolumes(std::vector<MountedVolume> volumes) {
    std::lock_guard lock(mutex_);
    volumes_ = std::move(volumes);
}

}  // namespace quillmar::platform::network
