#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmar::platform {

// The kernel's attribute files below one sysfs root ("/sys" on the machine, a fake tree in
// tests). A folder is named relative to the root ("class/hwmon/hwmon2"); every part of it is
// opened without following links. A class entry ("class/<class>/<entry>"), which the kernel
// makes a link to its device ("../../devices/…"), is walked as that device's path from the
// root; a link that points anywhere else is not followed. Attributes are opened from their
// folder's descriptor without following links and must be regular files.
class SysfsAttributes {
public:
    virtual ~SysfsAttributes() = default;

    // The names in a folder, sorted; empty when it cannot be opened.
    virtual std::vector<std::string> list(const std::filesystem::path& folder) = 0;
    // The attribute's text without its trailing newline; absent when it cannot be read.
    virtual std::optional<std::string> read(const std::filesystem::path& folder, const std::string& attribute) = 0;
    // 0 when the kernel took the whole value, else the errno it answered.
    virtual int write(const std::filesystem::path& folder, const std::string& attribute, const std::string& value) = 0;
    // The devices may have come or gone (the kernel said so): nothing found before is taken
    // as still standing where it stood.
    virtual void devicesChanged() {}
};

// An attribute's whole text as a decimal integer; absent when there is none or anything else
// stands beside it.
std::optional<long long> sysfsInteger(const std::optional<std::string>& text);

// Each folder read or written is walked once and its descriptor held, so an attribute is one
// `openat` from it; an attribute read is opened once, its descriptor held too, and read again
// from its start (the kernel shows an attribute afresh at each read from offset 0), as a daemon
// reading a few keys a second should. A folder whose attribute cannot be opened or read any
// more (its device went: the kernel answers ENODEV on a descriptor held) is let go with every
// descriptor in it and walked again the next time. An attribute the folder does not have is
// looked for once, not at every read, until the devices change. Writes open the attribute
// each time.
class KernelSysfsAttributes final : public SysfsAttributes {
public:
    explicit KernelSysfsAttributes(std::filesystem::path root = "/sys");
    ~KernelSysfsAttributes() override;
    KernelSysfsAttributes(const KernelSysfsAttributes&) = delete;
    KernelSysfsAttributes& operator=(const KernelSysfsAttributes&) = delete;

    std::vector<std::string> list(const std::filesystem::path& folder) override;
    std::optional<std::string> read(const std::filesystem::path& folder, const std::string& attribute) override;
    int write(const std::filesystem::path& folder, const std::string& attribute, const std::string& value) override;
    void devicesChanged() override;

    const std::filesystem::path& root() const { return root_; }

private:
    // A descriptor of the folder (-1 with errno set when it cannot be opened safely).
    int openFolder(const std::filesystem::path& folder) const;
    // The device folder a class entry links to, relative to the root; absent with errno EINVAL
    // when the entry is no link, else with the reason it is not followed.
    std::optional<std::filesystem::path> classEntryDevice(const std::string& className, const std::string& entry) const;
    int openAttribute(const std::filesystem::path& folder, const std::string& attribute, int flags);
    int openAttributeLocked(const std::filesystem::path& folder, const std::string& attribute, int flags);

    // A file descriptor owned, closed with it.
    class Descriptor;
    // An attribute's descriptor held for reading; closed once no reader holds it (a read may
    // still be under way when its folder is let go).
    std::shared_ptr<const Descriptor> openedForReading(const std::filesystem::path& folder,
                                                       const std::string& attribute);

    // A folder walked once: its descriptor, the attributes found not to be in it (a driver
    // offers the same ones for as long as it is bound), and those opened to be read.
    struct Held {
        int fd = -1;
        std::set<std::string> missing;
        std::map<std::string, std::shared_ptr<const Descriptor>> reading;
    };
    // The held folder, walked now when none is held; null with errno set. Both under `mutex_`.
    Held* heldFolder(const std::filesystem::path& folder);
    void letGo(const std::filesystem::path& folder);
    static bool sameFolder(int one, int other);

    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<std::string, Held> held_;  // by folder
};

}  // namespace quillmar::platform
