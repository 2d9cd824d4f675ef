#include "Quillmar/Utilities/Storage/UtilityStorageController.h"

#include "Quillmar/Utilities/Common/UtilityNameOrder.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace quillmar::utilities::storage {
namespace {

namespace fs = std::filesystem;

// A path with "." and ".." resolved and no trailing separator; links are not followed.
std::string standardised(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::int32_t> parseProcessID(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

UtilityEjectResult failed(const UtilityExternalVolume& volume, std::string_view message) {
    return {.volume = volume, .ejected = false, .message = std::string(message)};
}

}  // namespace

UtilityStorageController::UtilityStorageController(platform::StorageVolumes& volumes, platform::StorageDevices& devices,
                                                   platform::ProcessRunner& runner)
    : volumes_(volumes), devices_(devices), runner_(runner) {}

std::vector<UtilityExternalVolume> UtilityStorageController::externalVolumes() const {
    const auto mounted = volumes_.mountedVolumes();
    if (!mounted) return {};
    std::vector<UtilityExternalVolume> list;
    std::set<std::uint64_t> seen;
    for (const auto& volume : *mounted) {
        // A bind mount of a folder, or a second mount of the same file system, shows a volume
        // already listed: the system's volume list hides them.
        if (!volume.wholeFileSystem || !seen.insert(volume.device).second) continue;
        if (volume.internal.value_or(true) || !volume.local.value_or(false)) continue;
        const std::string path = standardised(volume.mountPoint);
        UtilityExternalVolume external;
        external.url = path;
        external.id = volume.uuid.value_or(path);
        external.name = volume.name.value_or(fs::path(path).filename().string());
        if (external.name.empty()) external.name = path;
        list.push_back(std::move(external));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return compareNamesAsRead(a.name, b.name) < 0; });
    return list;
}

std::optional<platform::StorageVolume> UtilityStorageController::mountedVolume(
    const UtilityExternalVolume& volume) const {
    const auto mounted = volumes_.mountedVolumes();
    if (!mounted) return std::nullopt;
    const std::string path = standardised(volume.url);
    for (const auto& candidate : *mounted) {
        if (candidate.wholeFileSystem && standardised(candidate.mountPoint) == path) return candidate;
    }
    return std::nullopt;
}

std::optional<UtilityProcessOutput> UtilityStorageController::runProcess(platform::ProcessRequest request,
                                                                         std::chrono::seconds timeout) const {
    request.timeout = timeout;
    // A child that ignores the polite request is killed a second later.
    request.terminationGrace = std::chrono::seconds(1);
    const auto result = runner_.run(request);
    if (!result.launched || result.timedOut || result.cancelled || result.terminationSignal != 0 ||
        result.outputTruncated)
        return std::nullopt;
    return UtilityProcessOutput{
        .status = result.exitStatus, .standardOutput = result.standardOutput, .standardError = result.standardError};
}

std::vector<UtilityVolumeUse> UtilityStorageController::parseLsof(std::string_view output, const fs::path& volumeRoot) {
    const std::string root = standardised(volumeRoot);
    std::vector<UtilityVolumeUse> uses;
    std::optional<std::int32_t> processID;
    std::string command;
    while (!output.empty()) {
        const auto newline = output.find('\n');
        const auto line = output.substr(0, newline);
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        if (line.empty()) continue;
        const char tag = line.front();
        const auto value = line.substr(1);
        if (tag == 'p') {
            processID = parseProcessID(value);
            // Each process record names its own command; one without a "c" line must not
            // show the previous process's name.
            command.clear();
        } else if (tag == 'c') {
            command = std::string(value);
        } else if (tag == 'n') {
            const std::string path = standardised(fs::path(std::string(value)));
            const bool onVolume = path == root || root == "/" || path.starts_with(root + "/");
            if (processID && onVolume) uses.push_back({*processID, command, path});
        }
    }
    return uses;
}

std::optional<std::vector<UtilityVolumeUse>> UtilityStorageController::uses(const UtilityExternalVolume& volume) const {
    // Judged by what the processes hold on the volume's own file system, read from the kernel:
    // another mount this user cannot look into, or another user's processes, say nothing about
    // this volume and must not stop its check.
    const auto mounted = volumes_.mountedVolumes();
    if (!mounted) return std::nullopt;
    const std::string path = standardised(volume.url);
    const auto it = std::find_if(mounted->begin(), mounted->end(), [&](const platform::StorageVolume& candidate) {
        return candidate.wholeFileSystem && standardised(candidate.mountPoint) == path;
    });
    // Nothing can be open on a volume that is no longer mounted; its eject says it has gone.
    if (it == mounted->end()) return std::vector<UtilityVolumeUse>{};
    const auto found = volumes_.uses(*it);
    if (!found) return std::nullopt;
    std::vector<UtilityVolumeUse> list;
    for (const auto& use : *found) list.push_back({use.processID, use.command, use.path.string()});
    return list;
}

std::optional<UtilityVolumeUses> UtilityStorageController::inspectUses(
    const std::vector<UtilityExternalVolume>& volumes) const {
    UtilityVolumeUses found;
    for (const auto& volume : volumes) {
        auto list = uses(volume);
        if (!list) return std::nullopt;
        if (!list->empty()) found[volume.id] = std::move(*list);
    }
    return found;
}

std::vector<UtilityEjectResult> UtilityStorageController::ejectAll(
    const std::vector<UtilityExternalVolume>& volumes) const {
    std::vector<UtilityEjectResult> results;
    const auto found = inspectUses(volumes);
    if (!found || !found->empty()) {
        for (const auto& volume : volumes) results.push_back(failed(volume, found ? inUseMessage : unverifiedMessage));
        return results;
    }
    for (const auto& volume : volumes) results.push_back(eject(volume));
    return results;
}

std::vector<UtilityEjectResult> UtilityStorageController::ejectAllVolumes() const {
    return ejectAll(externalVolumes());
}

UtilityEjectResult UtilityStorageController::eject(const UtilityExternalVolume& volume) const {
    const auto mounted = mountedVolume(volume);
    if (!mounted) return failed(volume, goneMessage);
    if (auto refusal = devices_.eject(*mounted)) return failed(volume, *refusal);
    // A mount folder such as /mnt/stick outlives the unmount, so the folder proves nothing:
    // the eject holds once the device is mounted nowhere any more.
    const auto after = volumes_.mountedVolumes();
    const bool stillMounted =
        !after || std::any_of(after->begin(), after->end(),
                              [&](const platform::StorageVolume& entry) { return entry.device == mounted->device; });
    if (stillMounted) return failed(volume, unconfirmedMessage);
    return {.volume = volume, .ejected = true, .message = std::nullopt};
}

}  // namespace quillmar::utilities::storage
