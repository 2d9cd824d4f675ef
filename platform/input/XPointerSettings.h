#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/PointerParameters.h"
#include "platform/input/ScrollDirection.h"

namespace quillmar::platform {

// One X setting as the server keeps it: a device property's type, format and items (a float's
// bits as its item), or, with an empty type, the core pointer's controls or button map.
struct XSettingValue {
    std::string type;
    int format = 32;
    std::vector<long> items;
    bool operator==(const XSettingValue&) const = default;
};

// The first value of every X setting this program changed, kept on disk until it is put back:
// a crash leaves it for the next start to put back. Each key is recorded once, before its
// setting first changes.
class XSettingsJournal {
public:
    explicit XSettingsJournal(std::filesystem::path file);

    // False when the record could not be stored; the setting must then stay as it is.
    bool remember(const std::string& key, const XSettingValue& original);
    const std::map<std::string, XSettingValue>& entries() const { return entries_; }
    // Drops the keys that were put back; the file goes with the last one.
    void forget(const std::vector<std::string>& keys);

private:
    bool store() const;

    std::filesystem::path file_;
    std::map<std::string, XSettingValue> entries_;
};

class XPointerSession;

// An X setting's own session with the display, on its own thread, journalled in `journal`.
class XPointerSessionOwner {
public:
    XPointerSessionOwner(const XPointerSessionOwner&) = delete;
    XPointerSessionOwner& operator=(const XPointerSessionOwner&) = delete;

    // The display answers and has the input extension.
    bool reachable();
    // Puts back every setting the journal holds; false when one could not be.
    bool restore();

protected:
    XPointerSessionOwner(const std::string& display, const std::filesystem::path& journal, const char* threadLabel);
    ~XPointerSessionOwner();

    std::unique_ptr<XPointerSession> session_;
};

// The pointer settings of an X session through the devices' own properties, as libinput's
// devices carry them: pointer speed ("libinput Accel Speed", -1…1 for 0…3), scroll speed
// ("libinput Scrolling Pixel Distance", 50…10 pixels a notch for 0…1) and the trackpad switch
// (the touchpad's "libinput Send Events Mode Enabled", disabled while an external mouse is
// present). Without an acceleration property the core pointer's acceleration stands in (1 + the
// speed); without the others that setting is unavailable and says why. Devices that arrive later
// are given the values set here. Everything changed is journalled first and put back when this
// object goes, or by the next one made over the same journal after a crash.
class XInputPointerParameters final : public PointerParameters, public XPointerSessionOwner {
public:
    static constexpr const char* accelProperty = "libinput Accel Speed";
    static constexpr const char* scrollDistanceProperty = "libinput Scrolling Pixel Distance";
    static constexpr const char* sendEventsProperty = "libinput Send Events Mode Enabled";
    static constexpr const char* sendEventsAvailableProperty = "libinput Send Events Modes Available";
    static constexpr const char* tappingProperty = "libinput Tapping Enabled";  // only touchpads carry it

    XInputPointerParameters(const std::string& display, const std::filesystem::path& journal);
    ~XInputPointerParameters() override;

    std::optional<std::string> unavailableReason(const std::string& key) override;
    bool connect() override { return reachable(); }
    int readAcceleration(const std::string& key, double& value) override;
    int writeAcceleration(const std::string& key, double value) override;
    std::optional<bool> liveTrackpadIgnore() override;
    // X keeps the switch in one place: every domain answers with the device's value.
    std::optional<bool> trackpadPreference(const std::string&) override { return liveTrackpadIgnore(); }
    bool applyTrackpadIgnore(bool ignore) override;
};

// The wheel's direction in an X session: libinput's "Natural Scrolling Enabled" on the devices
// that carry it when both axes go the same way; otherwise the core pointer's button map with the
// wheel's buttons (4 and 5 up and down, 6 and 7 left and right) swapped. Clients reading smooth
// scrolling from the devices' valuators see the property but not the map. Journalled and put
// back like the pointer settings.
class XInputScrollDirection final : public ScrollDirection, public XPointerSessionOwner {
public:
    static constexpr const char* naturalScrollingProperty = "libinput Natural Scrolling Enabled";

    XInputScrollDirection(const std::string& display, const std::filesystem::path& journal);
    ~XInputScrollDirection() override;

    std::optional<std::string> apply(bool vertical, bool horizontal) override;
};

}  // namespace quillmar::platform
