/*
 * Finds the I2C buses of a monitor by matching EDID numbers against the DRM connectors in sysfs,
 * then exchanges DDC/CI messages over the matching device nodes. The connector folders are read
 * afresh on each lookup, so nothing is cached between calls. A transaction opens the bus, selects
 * the display's address, writes, waits if a reply is wanted, reads, and closes the bus when the
 * device object goes out of scope.
 */
#include "platform/display/LinuxDisplayI2C.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/core/BlockingCall.h"
#include "platform/display/Edid.h"

namespace quillmar::platform {
namespace {

// Accepts only "i2c-" followed by a whole non-negative number: "i2c-7" gives 7, while "i2c-",
// "i2c-7a", "i2c--1" and a number too large for int give nothing.
std::optional<int> busNumber(const std::string& name) {
    constexpr std::string_view prefix = "i2c-";
    if (!name.starts_with(prefix)) return std::nullopt;
    int number = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || first == last || number < 0) return std::nullopt;
    return number;
}

// A file that cannot be opened gives an empty string, so a connector without a readable status
// counts as not connected.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Reads byte by byte up to 32768 bytes, which bounds the memory used whatever the file holds. A
// missing file gives no bytes, and parseEdid then rejects them.
std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char c = 0;
    while (bytes.size() < 32768 && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

class PosixI2CDeviceFile final : public I2CDeviceFile {
public:
    // Takes ownership of the descriptor, which the destructor closes.
    explicit PosixI2CDeviceFile(int fd) : fd_(fd) {}
    ~PosixI2CDeviceFile() override { ::close(fd_); }

    bool selectAddress(std::uint8_t address) override { return ::ioctl(fd_, I2C_SLAVE, address) == 0; }
    bool write(const std::vector<std::uint8_t>& bytes) override {
        BlockingCall blocking{"I2C write"};
        // A partial write counts as a failure, because a DDC/CI message is only valid whole.
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    std::optional<std::vector<std::uint8_t>> read(std::size_t count) override {
        BlockingCall blocking{"I2C read"};
        std::vector<std::uint8_t> bytes(count);
        if (::read(fd_, bytes.data(), count) != static_cast<ssize_t>(count)) return std::nullopt;
        return bytes;
    }

private:
    int fd_;
};

}  // namespace

std::vector<DrmConnector> readDrmConnectors(const std::filesystem::path& drmClassFolder) {
    std::vector<DrmConnector> connectors;
    std::error_code error;
    // With the error code passed in, a missing DRM folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(drmClassFolder, error)) {
        const std::string name = entry.path().filename().string();
        // Connectors are "card<N>-<type>-<index>"; the cards themselves and render nodes are not.
        if (!name.starts_with("card") || name.find('-') == std::string::npos) continue;
        DrmConnector connector;
        connector.name = name;
        connector.connected = firstLine(entry.path() / "status") == "connected";
        connector.edid = bytesOf(entry.path() / "edid");
        std::error_code linkError;
        // The link's target ends in the adapter's own name, such as "i2c-5", so only that last
        // component is parsed. This bus goes first in the list; adapters found as child folders
        // follow, without duplicates.
        const auto ddc = std::filesystem::read_symlink(entry.path() / "ddc", linkError);
        if (!linkError)
            if (auto bus = busNumber(ddc.filename().string())) connector.buses.push_back(*bus);
        std::error_code childError;
        for (const auto& child : std::filesystem::directory_iterator(entry.path(), childError))
            if (auto bus = busNumber(child.path().filename().string()))
                if (std::find(connector.buses.begin(), connector.buses.end(), *bus) == connector.buses.end())
                    connector.buses.push_back(*bus);
        connectors.push_back(std::move(connector));
    }
    // Directory iteration has no defined order, so sorting keeps the result the same from call to
    // call.
    std::sort(connectors.begin(), connectors.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return connectors;
}

std::unique_ptr<I2CDeviceFile> PosixI2CDeviceFiles::open(int bus) {
    const auto path = devFolder_ / ("i2c-" + std::to_string(bus));
    // O_NOFOLLOW makes the open fail if the node itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs the process starts.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    // Checks the opened descriptor rather than the path, so the file tested is the very one that
    // will be used.
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixI2CDeviceFile>(fd);
}

// The device opener is kept by reference and must outlive this object.
LinuxDisplayI2C::LinuxDisplayI2C(std::filesystem::path drmClassFolder, I2CDeviceFiles& devices, Pause pause)
    : drmClassFolder_(std::move(drmClassFolder)), devices_(devices), pause_(std::move(pause)) {}

std::vector<int> LinuxDisplayI2C::busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) {
    std::vector<int> buses;
    int matches = 0;
    for (const auto& connector : readDrmConnectors(drmClassFolder_)) {
        if (!connector.connected || connector.buses.empty()) continue;
        const auto edid = parseEdid(connector.edid);
        if (!edid || edid->vendor != vendor || edid->model != model) continue;
        if (serial != 0 && edid->serial != serial) continue;
        // The loop goes on after a match, because a second one has to be counted to empty the
        // result.
        ++matches;
        buses = connector.buses;
    }
    // Two monitors that report the same numbers cannot be told apart: neither is driven.
    return matches == 1 ? buses : std::vector<int>{};
}

std::optional<std::vector<std::uint8_t>> LinuxDisplayI2C::transact(int bus, const std::vector<std::uint8_t>& message,
                                                                   std::size_t replyCount) {
    auto device = devices_.open(bus);
    // The order matters: the address must be selected before the write, and the first step that
    // fails skips the rest.
    if (!device || !device->selectAddress(ddcAddress) || !device->write(message)) return std::nullopt;
    // An empty vector means the write succeeded with no reply wanted, which callers can tell from
    // the nothing of a failure.
    if (replyCount == 0) return std::vector<std::uint8_t>{};
    pause_(replyDelay);
    return device->read(replyCount);
}

}  // namespace quillmar::platform
