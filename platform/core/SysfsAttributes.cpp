#include "platform/core/SysfsAttributes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace quillmar::platform {

class KernelSysfsAttributes::Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

namespace {

// A folder or attribute name: one plain path part, never "." or "..".
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The attribute's text from its start, without trailing newlines and spaces; absent with errno
// set when it cannot be read.
std::optional<std::string> readFromStart(int fd) {
    // Attributes are one value of at most a page, which the kernel gives in one read from the
    // start: a shorter one is the whole value (a second read would only say so).
    char buffer[4096];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t got = ::pread(fd, buffer + size, sizeof buffer - size, static_cast<off_t>(size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        size += static_cast<std::size_t>(got);
        if (got == 0 || size < sizeof buffer) break;
    }
    while (size > 0 && (buffer[size - 1] == '\n' || buffer[size - 1] == ' ')) --size;
    return std::string(buffer, size);
}

}  // namespace

std::optional<long long> sysfsInteger(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc{} || at != end) return std::nullopt;
    return value;
}

KernelSysfsAttributes::KernelSysfsAttributes(std::filesystem::path root) : root_(std::move(root)) {}

KernelSysfsAttributes::~KernelSysfsAttributes() {
    for (const auto& [folder, held] : held_) ::close(held.fd);
}

KernelSysfsAttributes::Held* KernelSysfsAttributes::heldFolder(const std::filesystem::path& folder) {
    if (const auto found = held_.find(folder.native()); found != held_.end()) return &found->second;
    const int fd = openFolder(folder);
    if (fd < 0) return nullptr;
    return &(held_[folder.string()] = Held{fd, {}, {}});
}

void KernelSysfsAttributes::letGo(const std::filesystem::path& folder) {
    if (const auto found = held_.find(folder.native()); found != held_.end()) {
        ::close(found->second.fd);
        held_.erase(found);
    }
}

void KernelSysfsAttributes::devicesChanged() {
    std::lock_guard lock(mutex_);
    for (const auto& [folder, held] : held_) ::close(held.fd);
    held_.clear();
}

int KernelSysfsAttributes::openFolder(const std::filesystem::path& folder) const {
    std::vector<std::string> parts;
    for (const auto& part : folder) parts.push_back(part.string());
    // The kernel links a class's entries to their devices ("../../devices/…"): such an entry
    // is walked as that device's own path from the root, one part at a time like every other.
    if (parts.size() >= 3 && parts[0] == "class" && plainName(parts[1]) && plainName(parts[2])) {
        if (auto device = classEntryDevice(parts[1], parts[2])) {
            std::vector<std::string> walked;
            for (const auto& part : *device) walked.push_back(part.string());
            walked.insert(walked.end(), parts.begin() + 3, parts.end());
            parts = std::move(walked);
        } else if (errno != EINVAL) {
            return -1;
        }
    }
    Descriptor current(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return -1;
    for (const auto& part : parts) {
        if (!plainName(part)) {
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (next < 0) return -1;
        current.reset(next);
    }
    return current.release();
}

std::optional<std::filesystem::path> KernelSysfsAttributes::classEntryDevice(const std::string& className,
                                                                             const std::string& entry) const {
    Descriptor current(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : {std::string("class"), className}) {
        if (current.get() < 0) return std::nullopt;
        current.reset(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (current.get() < 0) return std::nullopt;
    char target[4096];
    const ssize_t length = ::readlinkat(current.get(), entry.c_str(), target, sizeof target - 1);
    if (length < 0) return std::nullopt;  // errno EINVAL: no link, a folder of its own
    const std::filesystem::path device(std::string(target, static_cast<std::size_t>(length)));
    // Only where the kernel points: into "devices", plain names after it.
    auto part = device.begin();
    if (part == device.end() || *part != ".." || ++part == device.end() || *part != ".." || ++part == device.end() ||
        *part != "devices") {
        errno = ELOOP;
        return std::nullopt;
    }
    std::filesystem::path walked;
    for (; part != device.end(); ++part) {
        if (!plainName(part->string())) {
            errno = ELOOP;
            return std::nullopt;
        }
        walked /= *part;
    }
    return walked;
}

int KernelSysfsAttributes::openAttribute(const std::filesystem::path& folder, const std::string& attribute, int flags) {
    // The lock keeps a descriptor from being let go while another thread opens from it.
    std::lock_guard lock(mutex_);
    return openAttributeLocked(folder, attribute, flags);
}

std::shared_ptr<const KernelSysfsAttributes::Descriptor> KernelSysfsAttributes::openedForReading(
    const std::filesystem::path& folder, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    if (const auto held = held_.find(folder.native()); held != held_.end()) {
        if (const auto found = held->second.reading.find(attribute); found != held->second.reading.end())
            return found->second;
    }
    const int fd = openAttributeLocked(folder, attribute, O_RDONLY);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<const Descriptor>(fd);
    // The open walked the folder (again, if its device had gone): it is held now.
    if (const auto held = held_.find(folder.native()); held != held_.end()) held->second.reading[attribute] = file;
    return file;
}

int KernelSysfsAttributes::openAttributeLocked(const std::filesystem::path& folder, const std::string& attribute,
                                               int flags) {
    if (!plainName(attribute)) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Held* held = heldFolder(folder);
        if (!held) return -1;
        if (held->missing.contains(attribute)) {
            errno = ENOENT;
            return -1;
        }
        Descriptor file(::openat(held->fd, attribute.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0) {
            const int error = errno;
            if (attempt > 0 || (error != ENOENT && error != ENODEV && error != ESTALE)) {
                errno = error;
                return -1;
            }
            // A folder whose device went answers ENOENT for every name, as one without the
            // attribute does for that name: a fresh walk tells which. The same folder has no
            // such attribute, and is not asked again until the devices change; another folder
            // there is the device come back; none, the device gone.
            Descriptor fresh(openFolder(folder));
            if (fresh.get() >= 0 && sameFolder(fresh.get(), held->fd)) {
                if (error == ENOENT) held->missing.insert(attribute);
                errno = error;
                return -1;
            }
            letGo(folder);
            if (fresh.get() < 0) return -1;
            held_[folder.string()] = Held{fresh.release(), {}, {}};
            continue;
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        return file.release();
    }
    return -1;
}

bool KernelSysfsAttributes::sameFolder(int one, int other) {
    struct stat first {};
    struct stat second {};
    return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::vector<std::string> KernelSysfsAttributes::list(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    const int fd = openFolder(folder);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (plainName(name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> KernelSysfsAttributes::read(const std::filesystem::path& folder,
                                                       const std::string& attribute) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto file = openedForReading(folder, attribute);
        if (!file) return std::nullopt;
        if (auto text = readFromStart(file->get())) return text;
        if (errno != ENODEV && errno != ENOENT) return std::nullopt;
        // The device went while its attribute was held: its folder goes with it, and is walked
        // again at once, as a read that opened it anew would have found a device come back.
        std::lock_guard lock(mutex_);
        letGo(folder);
    }
    return std::nullopt;
}

int KernelSysfsAttributes::write(const std::filesystem::path& folder, const std::string& attribute,
                                 const std::string& value) {
    Descriptor file(openAttribute(folder, attribute, O_WRONLY | O_TRUNC));
    if (file.get() < 0) return errno != 0 ? errno : EIO;
    const std::string line = value + "\n";
    for (;;) {
        const ssize_t put = ::write(file.get(), line.data(), line.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        return static_cast<std::size_t>(put) == line.size() ? 0 : EIO;
    }
}

}  // namespace quillmar::platform
