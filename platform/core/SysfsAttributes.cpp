#include "platform/core/SysfsAttributes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace quillmar::platform {
namespace {

class Descriptor {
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

// A folder or attribute name: one plain path part, never "." or "..".
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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

int KernelSysfsAttributes::openFolder(const std::filesystem::path& folder) const {
    Descriptor current(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return -1;
    std::vector<std::string> parts;
    for (const auto& part : folder) parts.push_back(part.string());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!plainName(parts[i])) {
            errno = EINVAL;
            return -1;
        }
        // The kernel links a class's entries to their devices; nothing else is followed.
        const bool classEntry = i == 2 && parts[0] == "class";
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (classEntry ? 0 : O_NOFOLLOW);
        const int next = ::openat(current.get(), parts[i].c_str(), flags);
        if (next < 0) return -1;
        current.reset(next);
    }
    return current.release();
}

int KernelSysfsAttributes::openAttribute(const std::filesystem::path& folder, const std::string& attribute,
                                         int flags) const {
    if (!plainName(attribute)) {
        errno = EINVAL;
        return -1;
    }
    Descriptor dir(openFolder(folder));
    if (dir.get() < 0) return -1;
    Descriptor file(::openat(dir.get(), attribute.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return -1;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return file.release();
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
    Descriptor file(openAttribute(folder, attribute, O_RDONLY));
    if (file.get() < 0) return std::nullopt;
    // Attributes are one value of at most a page.
    std::string text(4096, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    text.resize(size);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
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
