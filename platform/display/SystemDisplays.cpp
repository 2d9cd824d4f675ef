/*
 * Chooses and builds the display facilities of a session: real ones at the host root "/",
 * simulated ones under any other root. The real set combines a display configuration opened on
 * first use, I2C over the host's device files, brightness keys and screen capture. Its X-based
 * parts give way to unavailable variants on a Wayland session or without an X display. The
 * simulated set serves configuration, I2C and keys from one object, and its capture service gets a
 * list read once at construction. Both sets depend on their members being built in declaration
 * order.
 */
#include "platform/display/SystemDisplays.h"

#include <mutex>

#include "platform/core/BlockingCall.h"
#include "platform/display/LinuxDisplayI2C.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "platform/display/SimulatedScreenCapture.h"
#include "platform/display/X11ScreenCapture.h"
#include "platform/display/XInputBrightnessKeys.h"
#include "platform/display/XRandRDisplayConfiguration.h"

namespace quillmar::platform {
namespace {

// Opens the session's RandR connection on first use, on the thread that first asks (a work
// queue), so that building the app never waits for the X server.
class OnFirstUseDisplayConfiguration final : public DisplayConfiguration {
public:
    explicit OnFirstUseDisplayConfiguration(DisplaySession session) : session_(std::move(session)) {}

    // Every override goes through opened(), so whichever call comes first, even
    // unavailableReason(), pays for the connection and may wait for the X server.
    std::optional<std::vector<DisplayID>> onlineDisplayIDs() override { return opened().onlineDisplayIDs(); }
    std::optional<DisplayID> mirroredSource(DisplayID display) override { return opened().mirroredSource(display); }
    DisplayNumbers numbers(DisplayID display) override { return opened().numbers(display); }
    DisplayPlacement placement(DisplayID display) override { return opened().placement(display); }
    std::optional<DisplayModeInfo> currentMode(DisplayID display) override { return opened().currentMode(display); }
    std::vector<DisplayModeInfo> modes(DisplayID display) override { return opened().modes(display); }
    std::optional<std::string> connectorName(DisplayID display) override { return opened().connectorName(display); }
    std::optional<std::string> colorProfileURL(DisplayID display) override { return opened().colorProfileURL(display); }
    bool setColorProfileURL(DisplayID display, const std::string& url) override {
        return opened().setColorProfileURL(display, url);
    }
    std::unique_ptr<DisplayConfigurationChange> beginConfiguration() override { return opened().beginConfiguration(); }
    std::optional<std::string> unavailableReason() override { return opened().unavailableReason(); }

private:
    // Builds the real configuration on the first call; threads that arrive meanwhile wait in
    // call_once until it is there, and if the building throws, the next call tries again. The
    // pointer is not null afterwards, because each path of makeSystemDisplayConfiguration()
    // returns an object. That object is kept, so an unavailable answer at first use stays the
    // answer.
    DisplayConfiguration& opened() {
        std::call_once(once_, [this] { configuration_ = makeSystemDisplayConfiguration(session_); });
        return *configuration_;
    }

    // A copy, because the opening can come long after the constructor's caller has let its own
    // session go.
    DisplaySession session_;
    std::once_flag once_;
    std::unique_ptr<DisplayConfiguration> configuration_;
};

// The simulated monitors as the capture service lists them, at their current modes.
std::vector<CaptureDisplay> captureDisplays(SimulatedDisplaySet& displays) {
    // Setting the simulation up reads its own state: nothing stands for a display server yet.
    const BlockingCall::Allowance settingUp{"the simulated capture service's list"};
    std::vector<CaptureDisplay> listed;
    // No answer counts as an empty list, and a display without a current mode is left out because
    // it has no size to offer.
    for (const auto id : displays.onlineDisplayIDs().value_or(std::vector<DisplayID>{})) {
        const auto mode = displays.currentMode(id);
        if (!mode) continue;
        listed.push_back({id, double(mode->width), double(mode->height), double(mode->pixelWidth)});
    }
    return listed;
}

class SystemBackends final : public DisplayBackends {
public:
    SystemBackends(const DisplaySession& session, const std::filesystem::path& hostRoot,
                   std::function<void(std::chrono::nanoseconds)> pause)
        : configuration_(std::make_unique<OnFirstUseDisplayConfiguration>(session)),
          devices_(hostRoot / "dev"),
          i2c_(hostRoot / "sys/class/drm", devices_, std::move(pause)),
          capture_(makeSystemScreenCapture(session)) {
        if (session.wayland() || session.x11Display.empty())
            keys_ = std::make_unique<UnavailableBrightnessKeys>();
        else
            keys_ = std::make_unique<XInputBrightnessKeys>(session.x11Display);
    }
    DisplayConfiguration& configuration() override { return *configuration_; }
    DisplayI2C& i2c() override { return i2c_; }
    BrightnessKeys& keys() override { return *keys_; }
    ScreenCapture& capture() override { return *capture_; }

private:
    std::unique_ptr<DisplayConfiguration> configuration_;
    // Has to stand before i2c_, whose constructor takes it: members are built in declaration
    // order, whatever order the initializer list has.
    PosixI2CDeviceFiles devices_;
    LinuxDisplayI2C i2c_;
    std::unique_ptr<ScreenCapture> capture_;
    std::unique_ptr<BrightnessKeys> keys_;
};

class SimulatedBackends final : public DisplayBackends {
public:
    // displays_ must be built before capture_, because the capture list is read from it here. The
    // list is a snapshot: captureDisplays() is not asked again.
    explicit SimulatedBackends(const Clock& clock) : displays_(clock), capture_(captureDisplays(displays_)) {}
    DisplayConfiguration& configuration() override { return displays_; }
    DisplayI2C& i2c() override { return displays_; }
    BrightnessKeys& keys() override { return displays_; }
    ScreenCapture& capture() override { return capture_; }

private:
    SimulatedDisplaySet displays_;
    SimulatedScreenCapture capture_;
};

}  // namespace

std::unique_ptr<DisplayConfiguration> makeSystemDisplayConfiguration(const DisplaySession& session) {
    // Asked before the X display, because a Wayland session often sets DISPLAY as well, for
    // Xwayland.
    if (session.wayland())
        return std::make_unique<UnavailableDisplayConfiguration>(
            "Display layouts are not supported on Wayland sessions");
    if (session.x11Display.empty())
        return std::make_unique<UnavailableDisplayConfiguration>("No X display is reachable");
    std::string whyNot;
    // open() fills whyNot when it returns null, and that text becomes the reason a caller sees.
    if (auto randr = XRandRDisplayConfiguration::open(session.x11Display, whyNot)) return randr;
    return std::make_unique<UnavailableDisplayConfiguration>(whyNot);
}

std::unique_ptr<DisplayBackends> makeDisplayBackends(const DisplaySession& session,
                                                     const std::filesystem::path& hostRoot, const Clock& clock,
                                                     std::function<void(std::chrono::nanoseconds)> pause) {
    // Only "/" means the real machine: a root such as "/tmp/demo" gets the simulation, where
    // session and pause go unused, just as clock does on the real path.
    if (hostRoot != "/") return std::make_unique<SimulatedBackends>(clock);
    return std::make_unique<SystemBackends>(session, hostRoot, std::move(pause));
}

}  // namespace quillmar::platform
