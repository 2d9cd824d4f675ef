#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplayI2C.h"

namespace quillmar::platform {

// One connector of a graphics card as the kernel's DRM sysfs shows it.
struct DrmConnector {
    std::string name;                // "card0-HDMI-A-1"
    bool connected = false;          // its "status" reads "connected"
    std::vector<std::uint8_t> edid;  // empty when the display reports none
    std::vector<int> buses;          // the I2C buses of its DDC channel ("ddc" link, DP AUX child)
};

// The connectors under a DRM class folder ("<root>/sys/class/drm"), in name order.
std::vector<DrmConnector> readDrmConnectors(const std::filesystem::path& drmClassFolder);

// An open I2C adapter device ("/dev/i2c-N").
class I2CDeviceFile {
public:
    virtual ~I2CDeviceFile() = default;
    // Addresses the following transfers to this 7-bit address.
    virtual bool selectAddress(std::uint8_t address) = 0;
    virtual bool write(const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::vector<std::uint8_t>> read(std::size_t count) = 0;
};

class I2CDeviceFiles {
public:
    virtual ~I2CDeviceFiles() = default;
    // Nothing when the bus's device cannot be opened (absent, or no access: see the README on
    // the "i2c" group).
    virtual std::unique_ptr<I2CDeviceFile> open(int bus) = 0;
};

// The kernel's i2c-dev devices under "<root>/dev". Opens only character devices, never follows
// a link and changes no permission: access comes from the user's membership of the group that
// owns the devices.
class PosixI2CDeviceFiles final : public I2CDeviceFiles {
public:
    explicit PosixI2CDeviceFiles(std::filesystem::path devFolder) : devFolder_(std::move(devFolder)) {}
    std::unique_ptr<I2CDeviceFile> open(int bus) override;

private:
    std::filesystem::path devFolder_;
};

// DDC/CI over i2c-dev: the bus map from the DRM connectors' EDIDs and DDC links, one message
// per open of the bus, and the display's reply delay between a request and its reply.
class LinuxDisplayI2C final : public DisplayI2C {
public:
    using Pause = std::function<void(std::chrono::nanoseconds)>;
    // What DDC/CI gives a display to prepare a reply.
    static constexpr std::chrono::milliseconds replyDelay{50};

    LinuxDisplayI2C(std::filesystem::path drmClassFolder, I2CDeviceFiles& devices, Pause pause);

    std::vector<int> busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) override;
    std::optional<std::vector<std::uint8_t>> transact(int bus, const std::vector<std::uint8_t>& message,
                                                      std::size_t replyCount) override;

private:
    std::filesystem::path drmClassFolder_;
    I2CDeviceFiles& devices_;
    Pause pause_;
};

}  // namespace quillmar::platform
