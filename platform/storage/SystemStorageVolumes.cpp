/*
 * Describes the machine's mounted volumes from what the kernel exposes. The mount table gives the
 * list; each entry's device number then leads to its sysfs folder and udev record, and later finds
 * the processes that hold files on it. System paths are looked up below root_, so a folder laid
 * out like a host can take the place of the real one. A detail that cannot be read is left absent,
 * while an unreadable mount table or process list makes the whole answer absent.
 */
#include "platform/storage/SystemStorageVolumes.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/core/BlockingCall.h"
#include "platform/core/MountInfo.h"
#include "platform/core/ThreadName.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// File systems whose data lies on another machine.
constexpr std::array kNetworkFileSystems = {
    "nfs",        "nfs4",        "cifs",        "smb3",      "smbfs",           "ncpfs",
    "afs",        "9p",          "ceph",        "glusterfs", "lustre",          "davfs",
    "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.glusterfs"};

// The kernel's mount table, held open: it polls POLLPRI (and POLLERR) once the table of the
// process's mount namespace has changed since the file was opened or last polled. One thread
// waits on it and on a counter its destructor raises.
class KernelMountWatch final : public MountWatch {
public:
    KernelMountWatch(int table, int stop, std::function<void()> changed) : table_(table), stop_(stop) {
        thread_ = std::thread([this, changed = std::move(changed)] {
            nameThisThread("mount-watch");
            for (;;) {
                pollfd waits[2] = {{table_, POLLPRI, 0}, {stop_, POLLIN, 0}};
                if (::poll(waits, 2, -1) < 0) {
                    // A signal only interrupts the wait. Any other failure ends the thread, and no
                    // more changes are told.
                    if (errno == EINTR) continue;
                    return;
                }
                // The stop counter is looked at first, so a change that arrives together with it
                // is not told. An invalid table descriptor ends the loop too, as poll would return
                // at once for it every time.
                if (waits[1].revents != 0 || (waits[0].revents & POLLNVAL) != 0) return;
                if ((waits[0].revents & (POLLPRI | POLLERR)) != 0) changed();
            }
        });
    }
    ~KernelMountWatch() override {
        const std::uint64_t one = 1;
        // Nothing reads the counter back, so it stays raised and the thread sees it even if it is
        // inside `changed` right now.
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        // The thread must be gone before the descriptors are closed, as their numbers could be
        // given out again. A callback must not drop its own watch, since the thread cannot join
        // itself.
        thread_.join();
        ::close(table_);
        ::close(stop_);
    }
    KernelMountWatch(const KernelMountWatch&) = delete;
    KernelMountWatch& operator=(const KernelMountWatch&) = delete;

private:
    const int table_;
    const int stop_;
    std::thread thread_;
};

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // Reads to the end without asking for the size, which files in /proc report as 0.
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> firstLine(const fs::path& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    const auto end = text->find_first_of("\r\n");
    if (end != std::string::npos) text->resize(end);
    return text;
}

// udev writes "\x20" and the like in the encoded label.
std::string decodeHexEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const auto [end, error] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            // Both digits must be hexadecimal: "My\x20Disk" becomes "My Disk", while "\x2g" stays
            // as written.
            if (error == std::errc() && end == text.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

struct UdevProperties {
    std::optional<std::string> uuid;
    std::optional<std::string> label;
};

UdevProperties udevProperties(const std::optional<std::string>& record) {
    UdevProperties out;
    if (!record) return out;
    std::optional<std::string> plainLabel;
    std::istringstream lines(*record);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("E:ID_FS_UUID=")) out.uuid = line.substr(13);
        if (line.starts_with("E:ID_FS_LABEL_ENC=")) out.label = decodeHexEscapes(line.substr(18));
        // The "=" in the prefix keeps this from matching the encoded label's line. Udev replaces
        // blanks in the plain label, so it serves only when the encoded one is missing, whatever
        // the order of the lines.
        if (line.starts_with("E:ID_FS_LABEL=")) plainLabel = line.substr(14);
    }
    if (!out.label) out.label = plainLabel;
    if (out.uuid && out.uuid->empty()) out.uuid.reset();
    if (out.label && out.label->empty()) out.label.reset();
    return out;
}

std::optional<double> parseDecimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars also accepts "inf" and "nan", which would be no usable reading.
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool hasOption(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        if (options.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

bool isPartition(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / "partition", error);
}

// The whole disk a block device belongs to (itself unless it is a partition).
fs::path diskFolder(const fs::path& blockFolder) {
    // Sysfs puts a partition's folder inside its disk's: .../block/sdb/sdb1 leads to
    // .../block/sdb.
    return isPartition(blockFolder) ? blockFolder.parent_path() : blockFolder;
}

bool contains(const fs::path& path, std::string_view part) {
    return path.generic_string().find(part) != std::string::npos;
}

std::optional<std::string> protocolOf(const fs::path& folder) {
    // The first match wins, so a path with both "/usb" and "/ata" is USB. The leading slash ties
    // each word to the start of a folder name.
    if (contains(folder, "/usb")) return "USB";
    if (contains(folder, "/thunderbolt")) return "Thunderbolt";
    if (contains(folder, "/nvme")) return "PCI-Express";
    if (contains(folder, "/ata")) return "SATA";
    if (contains(folder, "/mmc")) return "Secure Digital";
    if (contains(folder, "/virtio")) return "Virtual Interface";
    if (contains(folder, "/block/loop")) return "Disk Image";
    return std::nullopt;
}

// The USB device a block device sits on: the nearest folder towards the root that carries a
// bus number and a speed; at most 64 folders are looked at.
std::optional<double> usbLinkMbps(const fs::path& folder, const fs::path& sysRoot) {
    fs::path at = folder;
    // The folder is canonical but sysRoot need not be, so the two may never compare equal; the
    // root path and the count end the walk then.
    for (int examined = 0; examined < 64 && !at.empty() && at != sysRoot && at != at.root_path(); ++examined) {
        std::error_code error;
        // A USB interface folder such as 2-1:1.0 has no busnum, so the walk goes on to the device
        // 2-1.
        if (fs::exists(at / "busnum", error) && fs::exists(at / "speed", error)) {
            const auto speed = parseDecimal(firstLine(at / "speed"));
            if (speed && *speed > 0) return speed;
            // Stops at the nearest device even without a usable speed: what lies above is a hub
            // with a speed of its own.
            return std::nullopt;
        }
        at = at.parent_path();
    }
    return std::nullopt;
}

// The drive's own temperature sensor: SATA drives through drivetemp, NVMe controllers directly.
std::optional<double> hwmonCelsius(const fs::path& disk) {
    std::error_code error;
    for (const auto& base : {disk / "device" / "hwmon", disk / "device"}) {
        for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
            if (!it->path().filename().string().starts_with("hwmon")) continue;
            const auto milli = parseDecimal(firstLine(it->path() / "temp1_input"));
            // The sensor counts in thousandths of a degree: 34000 becomes 34.0.
            if (milli) return *milli / 1000.0;
        }
        error.clear();
    }
    return std::nullopt;
}

// A read-only disk image the system mounted for itself: a snap package's or the like, which the
// user neither attached nor can eject. Images the desktop mounts for the user go below /media or
// /run/media and stay the user's, read-only or not.
bool readOnlyImage(const StorageVolume& volume, const fs::path& loopFolder, const fs::path& mountPoint) {
    // Expects the mount point as the table gives it, without root_ in front, or these prefixes
    // would not match.
    const std::string where = mountPoint.generic_string();
    if (where.starts_with("/media/") || where.starts_with("/run/media/")) return false;
    return volume.readOnly || firstLine(loopFolder / "ro").value_or("0") == "1";
}

std::optional<std::int32_t> processNumber(const std::string& name) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || value <= 0) return std::nullopt;
    return value;
}

bool onDevice(const fs::path& link, std::uint64_t device) {
    struct stat info {};
    // stat follows the link, so the device compared is that of the held file, not of /proc.
    return ::stat(link.c_str(), &info) == 0 && info.st_dev == device;
}

// The files a process has mapped from the device: /proc/<pid>/maps names each mapping's device
// as hexadecimal "major:minor", with the path last.
void mappedFrom(const fs::path& maps, std::uint64_t device, std::vector<fs::path>& paths) {
    std::ifstream in(maps);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, numbers, inode;
        // Inode 0 marks a mapping with no file behind it, such as the heap.
        if (!(fields >> range >> permissions >> offset >> numbers >> inode) || inode == "0") continue;
        const auto colon = numbers.find(':');
        if (colon == std::string::npos) continue;
        unsigned major = 0, minor = 0;
        const auto majorEnd = numbers.data() + colon;
        const auto minorEnd = numbers.data() + numbers.size();
        // The numbers are hexadecimal here but decimal in the mount table: "08:11" is 8 and 17,
        // the device listed there as 8:17.
        if (std::from_chars(numbers.data(), majorEnd, major, 16).ptr != majorEnd ||
            std::from_chars(majorEnd + 1, minorEnd, minor, 16).ptr != minorEnd || ::makedev(major, minor) != device)
            continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (!path.empty()) paths.emplace_back(path);
    }
}

// Owns the descriptor, hence no copies. Buffers go to the kernel as they come, so the caller has
// to keep to `alignment`.
class DirectScratchFile final : public ScratchFile {
public:
    explicit DirectScratchFile(int fd) : fd_(fd) {}
    ~DirectScratchFile() override { ::close(fd_); }
    DirectScratchFile(const DirectScratchFile&) = delete;
    DirectScratchFile& operator=(const DirectScratchFile&) = delete;

    long write(const std::byte* data, std::size_t size) override { return ::write(fd_, data, size); }
    long read(std::byte* data, std::size_t size) override { return ::read(fd_, data, size); }
    bool flush() override {
        BlockingCall blocking{"fsync", "a scratch file"};
        return ::fsync(fd_) == 0;
    }
    bool rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

private:
    int fd_;
};

}  // namespace

SystemStorageVolumes::SystemStorageVolumes(fs::path root) : root_(std::move(root)) {}

fs::path SystemStorageVolumes::below(const fs::path& absolute) const {
    // The leading slash is dropped because joining an absolute path would replace root_: "/sys"
    // below "/srv/host" becomes "/srv/host/sys".
    return root_ / absolute.relative_path();
}

fs::path SystemStorageVolumes::deviceFolder(std::uint64_t device) const {
    const auto link = below("/sys/dev/block") / (std::to_string(::major(static_cast<dev_t>(device))) + ":" +
                                                 std::to_string(::minor(static_cast<dev_t>(device))));
    std::error_code error;
    // Resolves the link to the real device folder, since its parents are walked later. An empty
    // path means that no block device is known for the number.
    auto folder = fs::canonical(link, error);
    return error ? fs::path() : folder;
}

// Only the kernel's own table tells of changes: a plain file standing in for it (a fixture's)
// polls as always readable and never signals one.
std::unique_ptr<MountWatch> SystemStorageVolumes::watchMounts(std::function<void()> changed) const {
    const int table = ::open(below("/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (table < 0) return nullptr;
    struct statfs kind {};
    // stop is -1 both for a file outside procfs and for a failed eventfd; either way the watch is
    // refused.
    const int stop = ::fstatfs(table, &kind) == 0 && kind.f_type == PROC_SUPER_MAGIC ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (stop < 0) {
        ::close(table);
        return nullptr;
    }
    return std::make_unique<KernelMountWatch>(table, stop, std::move(changed));
}

std::optional<std::vector<StorageVolume>> SystemStorageVolumes::mountedVolumes() const {
    const auto table = readMountInfo(below("/proc/self/mountinfo"));
    if (!table) return std::nullopt;
    std::vector<StorageVolume> volumes;
    for (const auto& entry : *table) {
        StorageVolume volume;
        volume.mountPoint = below(entry.mountPoint);
        volume.device = ::makedev(entry.major, entry.minor);
        volume.source = entry.source;
        volume.fileSystemType = entry.fileSystemType;
        volume.readOnly = hasOption(entry.mountOptions, "ro") || hasOption(entry.superOptions, "ro");
        volume.wholeFileSystem = entry.root == "/";
        bool network = false;
        for (const char* type : kNetworkFileSystems) network = network || entry.fileSystemType == type;
        volume.local = !network;
        // Major 0 is used by file systems without a block device of their own, such as tmpfs;
        // internal, uuid and name then stay absent.
        if (const auto folder = deviceFolder(volume.device); entry.major != 0 && !folder.empty()) {
            const auto disk = diskFolder(folder);
            const bool removable = firstLine(disk / "removable").value_or("0") == "1";
            const bool loop = disk.filename().string().starts_with("loop");
            // USB hard disks often report removable as 0, so the path is checked as well. A loop
            // image is external unless it is one the system mounted for itself; readOnly must be
            // set by now, as that check reads it.
            volume.internal =
                !(removable || contains(disk, "/usb")) && !(loop && !readOnlyImage(volume, disk, entry.mountPoint));
            // The record is the partition's own, named like "b8:17", because the label and UUID
            // belong to the file system and not to the disk.
            const auto udev = udevProperties(readText(
                below("/run/udev/data") / ("b" + std::to_string(entry.major) + ":" + std::to_string(entry.minor))));
            volume.uuid = udev.uuid;
            volume.name = udev.label;
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::variant<VolumeCapacity, std::error_code> SystemStorageVolumes::capacity(const StorageVolume& volume) const {
    struct statvfs info {};
    if (::statvfs(volume.mountPoint.c_str(), &info) != 0) return std::error_code(errno, std::system_category());
    VolumeCapacity capacity;
    // Widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000 bytes, more than 32
    // bits hold. f_bavail leaves out blocks kept for privileged users.
    capacity.availableBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    capacity.readOnly = (info.f_flag & ST_RDONLY) != 0;
    capacity.totalBytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    return capacity;
}

DiskLink SystemStorageVolumes::link(const StorageVolume& volume) const {
    DiskLink link;
    const auto folder = deviceFolder(volume.device);
    if (folder.empty()) return link;
    const auto disk = diskFolder(folder);
    link.protocol = protocolOf(disk);
    link.usbLinkMbps = usbLinkMbps(disk, below("/sys"));
    link.temperatureCelsius = hwmonCelsius(disk);
    return link;
}

ScratchFileOpening SystemStorageVolumes::openScratchFile(const StorageVolume& volume, const std::string& name) const {
    ScratchFileOpening opening;
    // Reads errno at the moment of the call, so each caller must still have the error of the
    // failed step in it.
    const auto fail = [&](ScratchFileOpening::Failure failure) {
        opening.failure = failure;
        opening.errorNumber = errno;
        return std::move(opening);
    };
    // The mount folder itself must not be a link someone placed there, and the file must be
    // new: whatever stands at its name is never opened.
    const int folder = ::open(volume.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return fail(ScratchFileOpening::Failure::folder);
    // Created relative to the open folder, as is the unlink below, so both act on the same folder
    // even if the path leads elsewhere meanwhile.
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved because close may change errno before `fail` reads it.
        const int error = errno;
        ::close(folder);
        errno = error;
        return fail(ScratchFileOpening::Failure::create);
    }
    auto file = std::make_unique<DirectScratchFile>(fd);
    // From here on the data has no name on the volume: an interrupted run leaves nothing behind.
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        const int error = errno;
        file.reset();
        ::close(folder);
        errno = error;
        return fail(ScratchFileOpening::Failure::unlink);
    }
    ::close(folder);
    // Bypassing the page cache measures the disk, not the memory; tmpfs and a few others refuse.
    const int flags = ::fcntl(fd, F_GETFL);
    // Set after the opening, so a refusal can be told apart from a failure to create the file.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return fail(ScratchFileOpening::Failure::uncached);
    opening.file = std::move(file);
    return opening;
}

namespace {

// What each process this user may read in `proc` holds through its working and root folders,
// its descriptors and (when `mapsDevice` is given) its mapped files, as far as `holds` accepts
// the link. Another user's descriptors and maps are closed to us, as they are to any tool of
// ours; a process may also end while it is read. Either way it is passed over.
std::optional<std::vector<VolumeUse>> processUses(const fs::path& proc,
                                                  const std::function<bool(const fs::path& link)>& holds,
                                                  std::optional<std::uint64_t> mapsDevice) {
    std::error_code error;
    fs::directory_iterator processes(proc, error);
    if (error) return std::nullopt;
    std::vector<VolumeUse> found;
    // An error while stepping ends the loop and makes the result absent below, so a partial list
    // is not passed off as complete.
    for (; !error && processes != fs::directory_iterator(); processes.increment(error)) {
        const auto pid = processNumber(processes->path().filename().string());
        if (!pid) continue;
        const fs::path folder = processes->path();
        std::vector<fs::path> held;
        const auto hold = [&](const fs::path& link) {
            std::error_code unreadable;
            if (!holds(link)) return;
            const auto target = fs::read_symlink(link, unreadable);
            if (!unreadable) held.push_back(target);
        };
        hold(folder / "cwd");
        hold(folder / "root");
        // Kept apart from `error`, so a closed descriptor folder skips only this part and not the
        // remaining processes.
        std::error_code closed;
        for (fs::directory_iterator fd(folder / "fd", closed); !closed && fd != fs::directory_iterator();
             fd.increment(closed))
            hold(fd->path());
        if (mapsDevice) mappedFrom(folder / "maps", *mapsDevice, held);
        if (held.empty()) continue;
        // unique drops only neighbours, so the paths are sorted first; a file both open and mapped
        // is then listed once.
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        const std::string command = firstLine(folder / "comm").value_or(std::string());
        for (auto& path : held) found.push_back({*pid, command, std::move(path)});
    }
    if (error) return std::nullopt;
    return found;
}

}  // namespace

std::optional<std::vector<VolumeUse>> SystemStorageVolumes::uses(const StorageVolume& volume) const {
    // Matching by device also finds files reached through another mount of the same file system.
    return processUses(
        below("/proc"), [&](const fs::path& link) { return onDevice(link, volume.device); }, volume.device);
}

// For a folder that need not be a mount of its own: links are matched by path instead of device,
// and mapped files are left out because they are found by device number.
std::optional<std::vector<VolumeUse>> usesBelowFolder(const fs::path& proc, const fs::path& folder) {
    const fs::path inside = folder.lexically_normal();
    return processUses(
        proc,
        [&](const fs::path& link) {
            std::error_code unreadable;
            const auto target = fs::read_symlink(link, unreadable).lexically_normal();
            if (unreadable) return false;
            const auto [end, rest] = std::mismatch(inside.begin(), inside.end(), target.begin(), target.end());
            return end == inside.end();
        },
        std::nullopt);
}

}  // namespace quillmar::platform
