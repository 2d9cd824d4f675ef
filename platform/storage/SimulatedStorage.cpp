/*
 * Keeps volumes and the answers set for them in memory, looked up by device number, and serves
 * them through both storage interfaces. mutex_ guards that state and watchMutex_ the list of
 * watchers. A change to the volumes is made under mutex_, which is released before the watchers
 * are told, so a callback can query the storage again without blocking on itself.
 */
#include "platform/storage/SimulatedStorage.h"

#include <algorithm>
#include <cstring>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {
namespace {

class MemoryScratchFile final : public ScratchFile {
public:
    long write(const std::byte*, std::size_t size) override {
        position_ += size;
        // Writing again after a rewind does not shorten the file: after 8192 bytes, a rewind and
        // 4096 more, the length is still 8192.
        length_ = std::max(length_, position_);
        return static_cast<long>(size);
    }
    long read(std::byte* data, std::size_t size) override {
        // A read stops at the length: with 10000 bytes and the position at 8192, a request for
        // 4096 gives 1808 zero bytes, and the next one gives 0.
        const std::size_t count = std::min(size, length_ - std::min(length_, position_));
        std::memset(data, 0, count);
        position_ += count;
        return static_cast<long>(count);
    }
    bool flush() override { return true; }
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    std::size_t position_ = 0;
    std::size_t length_ = 0;
};

}  // namespace

std::unique_ptr<ScratchFile> SimulatedStorage::memoryFile() {
    return std::make_unique<MemoryScratchFile>();
}

// Its address is the key of its entry in watchers_. It refers to the storage without owning it, so
// the storage must outlive every watch.
class SimulatedStorage::Watch final : public MountWatch {
public:
    explicit Watch(const SimulatedStorage& storage) : storage_(storage) {}
    ~Watch() override {
        // Waits until a round of callbacks under way has ended. The mutex is not recursive, so a
        // callback must not drop a watch.
        std::lock_guard lock(storage_.watchMutex_);
        std::erase_if(storage_.watchers_, [this](const auto& watcher) { return watcher.first == this; });
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    const SimulatedStorage& storage_;
};

std::unique_ptr<MountWatch> SimulatedStorage::watchMounts(std::function<void()> changed) const {
    // Created before the lock is taken: should the insertion throw, the lock goes first and the
    // watch's destructor can take the mutex.
    auto watch = std::make_unique<Watch>(*this);
    std::lock_guard lock(watchMutex_);
    watchers_.emplace_back(watch.get(), std::move(changed));
    return watch;
}

void SimulatedStorage::tellWatchers() const {
    std::lock_guard lock(watchMutex_);
    for (const auto& [watch, changed] : watchers_) changed();
}

void SimulatedStorage::mount(StorageVolume volume) {
    {
        std::lock_guard lock(mutex_);
        volumes_.push_back(std::move(volume));
    }
    tellWatchers();
}

void SimulatedStorage::unmount(std::uint64_t device) {
    {
        std::lock_guard lock(mutex_);
        // Takes off every volume with this number; the watchers are told even when there was none.
        std::erase_if(volumes_, [&](const StorageVolume& volume) { return volume.device == device; });
    }
    tellWatchers();
}

void SimulatedStorage::setTableReadable(bool readable) {
    std::lock_guard lock(mutex_);
    readable_ = readable;
}

void SimulatedStorage::setCapacity(std::uint64_t device, std::variant<VolumeCapacity, std::error_code> capacity) {
    std::lock_guard lock(mutex_);
    capacities_.insert_or_assign(device, std::move(capacity));
}

void SimulatedStorage::setLink(std::uint64_t device, DiskLink link) {
    std::lock_guard lock(mutex_);
    links_[device] = std::move(link);
}

void SimulatedStorage::setSmart(std::uint64_t device, std::optional<DiskSmart> smart) {
    std::lock_guard lock(mutex_);
    smart_[device] = smart;
}

void SimulatedStorage::refuseEject(std::uint64_t device, std::string reason) {
    std::lock_guard lock(mutex_);
    refusals_[device] = std::move(reason);
}

void SimulatedStorage::keepMountedOnEject(std::uint64_t device) {
    std::lock_guard lock(mutex_);
    keptMounted_[device] = true;
}

void SimulatedStorage::setScratchFiles(ScratchFiles open) {
    std::lock_guard lock(mutex_);
    scratchFiles_ = std::move(open);
}

std::vector<StorageVolume> SimulatedStorage::ejected() const {
    std::lock_guard lock(mutex_);
    return ejected_;
}

std::optional<std::vector<StorageVolume>> SimulatedStorage::mountedVolumes() const {
    BlockingCall blocking{"mount table read"};
    std::lock_guard lock(mutex_);
    if (!readable_) return std::nullopt;
    return volumes_;
}

std::variant<VolumeCapacity, std::error_code> SimulatedStorage::capacity(const StorageVolume& volume) const {
    BlockingCall blocking{"volume capacity read"};
    std::lock_guard lock(mutex_);
    if (auto it = capacities_.find(volume.device); it != capacities_.end()) return it->second;
    // A device without a set answer has 64 GiB free of 256 GiB.
    return VolumeCapacity{
        .availableBytes = std::uint64_t{64} << 30, .readOnly = volume.readOnly, .totalBytes = std::uint64_t{256} << 30};
}

DiskLink SimulatedStorage::link(const StorageVolume& volume) const {
    BlockingCall blocking{"disk link read"};
    std::lock_guard lock(mutex_);
    if (auto it = links_.find(volume.device); it != links_.end()) return it->second;
    return {};
}

ScratchFileOpening SimulatedStorage::openScratchFile(const StorageVolume& volume, const std::string& name) const {
    BlockingCall blocking{"scratch file open"};
    ScratchFiles open;
    {
        std::lock_guard lock(mutex_);
        // The opener is copied out and called without the lock, so it may use this storage itself.
        open = scratchFiles_;
    }
    if (open) return open(volume, name);
    return ScratchFileOpening{.file = memoryFile()};
}

std::optional<std::string> SimulatedStorage::eject(const StorageVolume& volume) {
    BlockingCall blocking{"disk service call", "eject"};
    {
        std::lock_guard lock(mutex_);
        // A refusal comes before all else: nothing is recorded, and it stays in force for later
        // ejects.
        if (auto it = refusals_.find(volume.device); it != refusals_.end()) return it->second;
        ejected_.push_back(volume);
        // The eject is on record, but the list has not changed, so no watcher is told.
        if (keptMounted_.contains(volume.device)) return std::nullopt;
        std::erase_if(volumes_, [&](const StorageVolume& mounted) { return mounted.device == volume.device; });
    }
    tellWatchers();
    return std::nullopt;
}

void SimulatedStorage::setUses(std::uint64_t device, std::optional<std::vector<VolumeUse>> uses) {
    std::lock_guard lock(mutex_);
    uses_[device] = std::move(uses);
}

std::optional<std::vector<VolumeUse>> SimulatedStorage::uses(const StorageVolume& volume) const {
    BlockingCall blocking{"open files scan"};
    std::lock_guard lock(mutex_);
    // A stored nullopt says the processes cannot be listed; a device with no entry gets an empty
    // list instead.
    if (auto it = uses_.find(volume.device); it != uses_.end()) return it->second;
    return std::vector<VolumeUse>{};
}

std::optional<DiskSmart> SimulatedStorage::smart(const StorageVolume& volume) {
    BlockingCall blocking{"disk service call", "smart"};
    std::lock_guard lock(mutex_);
    if (auto it = smart_.find(volume.device); it != smart_.end()) return it->second;
    return std::nullopt;
}

}  // namespace quillmar::platform
