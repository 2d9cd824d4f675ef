/*
 * Lets a test catch a blocking call made on the GUI thread even when the simulation behind it
 * answers at once: the thread counts, not the time taken. Each class implements one interface and
 * holds a reference to another implementation of it, so it can be handed over wherever that
 * interface is expected. Arguments and results pass through unchanged. No class owns its inner
 * object, which must outlive the wrapper. Callbacks and objects handed across are not wrapped, so
 * what happens on them later is not checked here.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/display/BrightnessKeys.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/DisplayI2C.h"
#include "platform/display/ScreenCapture.h"
#include "platform/input/BootSession.h"
#include "platform/input/HidKeyMapping.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/InputEventSystem.h"
#include "platform/input/InputSources.h"
#include "platform/input/KeyRepeat.h"
#include "platform/input/PointerParameters.h"
#include "platform/input/ScrollDirection.h"
#include "platform/network/HttpProbeTransport.h"
#include "platform/network/MountedVolumes.h"
#include "platform/network/PeripheralBatteries.h"
#include "platform/storage/StorageVolumes.h"
#include "platform/windows/WindowSystem.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::testing {

// The workbench areas' blocking interfaces (files, X, sysfs, the session's settings), each
// forwarding to a simulation after GuiThreadGuard::check: while a GuiThreadGuard::Scope lives,
// a call made on its thread fails the running test. Without a scope they only forward.

class GuardedPointerParameters final : public platform::PointerParameters {
public:
    // Only the reference is stored, so a test can keep changing the simulation behind the wrapper,
    // and the wrapper sees it at once. A reference cannot be rebound: one wrapper serves one
    // simulation for life.
    explicit GuardedPointerParameters(platform::PointerParameters& inner) : inner_(inner) {}
    bool connect() override {
        GuiThreadGuard::check("the pointer settings (connect)");
        return inner_.connect();
    }
    int readAcceleration(const std::string& key, double& value) override {
        // The label is what tells one call from another: a read of the key "speed" is reported as
        // "the pointer settings (read speed)". It is put together on each call, with or without a
        // scope.
        GuiThreadGuard::check("the pointer settings (read " + key + ")");
        // `value` is the caller's own variable, filled in by the inner object; the wrapper neither
        // sets it first nor looks at the returned number.
        return inner_.readAcceleration(key, value);
    }
    int writeAcceleration(const std::string& key, double value) override {
        GuiThreadGuard::check("the pointer settings (write " + key + ")");
        return inner_.writeAcceleration(key, value);
    }
    std::optional<bool> liveTrackpadIgnore() override {
        GuiThreadGuard::check("the trackpad's live switch");
        // The optional has three states, empty, false and true, and is returned as it came, so a
        // caller can still tell an empty answer from false.
        return inner_.liveTrackpadIgnore();
    }
    std::optional<bool> trackpadPreference(const std::string& domain) override {
        GuiThreadGuard::check("the trackpad's preference (" + domain + ")");
        return inner_.trackpadPreference(domain);
    }
    bool applyTrackpadIgnore(bool ignore) override {
        GuiThreadGuard::check("the trackpad back end");
        return inner_.applyTrackpadIgnore(ignore);
    }

private:
    platform::PointerParameters& inner_;
};

// Guards the two calls that go to the keyboard, reading and writing one key of one service. The
// resolution is forwarded without a check.
class GuardedKeyRepeat final : public platform::KeyRepeatProperty {
public:
    explicit GuardedKeyRepeat(platform::KeyRepeatProperty& inner) : inner_(inner) {}
    std::optional<std::int64_t> read(std::uint64_t service, const std::string& key) override {
        // The label names the key but not the service, so the same key read on two services is
        // reported in the same words.
        GuiThreadGuard::check("the key repeat (the display server's keyboard, read " + key + ")");
        return inner_.read(service, key);
    }
    bool write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) override {
        GuiThreadGuard::check("the key repeat (the display server's keyboard, write " + key + ")");
        return inner_.write(service, key, nanoseconds);
    }
    // Not checked, so code may ask for it on a guarded thread, for instance to convert a delay
    // before handing the write to another thread.
    std::int64_t resolutionNanoseconds() const override { return inner_.resolutionNanoseconds(); }

private:
    platform::KeyRepeatProperty& inner_;
};

// Guards one preference with three states: empty, false and true. The wrapper keeps no copy, so
// each read goes to the inner object again.
class GuardedPressHold final : public platform::PressHoldPreference {
public:
    explicit GuardedPressHold(platform::PressHoldPreference& inner) : inner_(inner) {}
    std::optional<bool> read() override {
        GuiThreadGuard::check("the press-and-hold preference (read)");
        return inner_.read();
    }
    // An empty value is passed on as such and is not turned into false. The label does not say
    // which value was being written.
    bool write(std::optional<bool> value) override {
        GuiThreadGuard::check("the press-and-hold preference (write)");
        return inner_.write(value);
    }

private:
    platform::PressHoldPreference& inner_;
};

// Guards the one-off listing of the input devices. Its label is the same as that of
// GuardedHidDeviceManager::devices(), so the label alone does not tell which of the two was
// called.
class GuardedHidInventory final : public platform::HidServiceInventory {
public:
    explicit GuardedHidInventory(platform::HidServiceInventory& inner) : inner_(inner) {}
    std::vector<platform::HidServiceInfo> services() override {
        GuiThreadGuard::check("the input devices' list (sysfs)");
        return inner_.services();
    }

private:
    platform::HidServiceInventory& inner_;
};

// The callbacks themselves are not checked: the manager's owner decides where they run.
class GuardedHidDeviceManager final : public platform::HidDeviceManager {
public:
    explicit GuardedHidDeviceManager(platform::HidDeviceManager& inner) : inner_(inner) {}
    int listenAccess() override {
        GuiThreadGuard::check("the input devices' access");
        return inner_.listenAccess();
    }
    // The callbacks arrive by value and are moved on, so the wrapper holds none of them after this
    // call. The inner manager calls them directly, without passing through here.
    int open(Callbacks callbacks, bool withInput) override {
        GuiThreadGuard::check("the input devices' watch (open, a sysfs listing)");
        return inner_.open(std::move(callbacks), withInput);
    }
    // Checked like open(), so an owner that opens the watch on a worker but tears it down on the
    // guarded thread is caught as well.
    void close() override {
        GuiThreadGuard::check("the input devices' watch (close)");
        inner_.close();
    }
    // An empty optional and an empty map are different answers, and both come back as they are.
    std::optional<std::map<std::uint64_t, platform::HidServiceInfo>> devices() override {
        GuiThreadGuard::check("the input devices' list (sysfs)");
        return inner_.devices();
    }

private:
    platform::HidDeviceManager& inner_;
};

// Guards both ends of the watch on the brightness keys: stopping counts as blocking just as
// starting does. Whoever destroys the owner on the GUI thread must therefore have the stop run
// elsewhere.
class GuardedBrightnessKeys final : public platform::BrightnessKeys {
public:
    explicit GuardedBrightnessKeys(platform::BrightnessKeys& inner) : inner_(inner) {}
    bool start(std::function<void(platform::BrightnessKey)> onKey) override {
        GuiThreadGuard::check("the brightness keys (a display server connection, start)");
        // The handler is moved to the inner object, which calls it directly; the thread a key
        // press arrives on is not checked.
        return inner_.start(std::move(onKey));
    }
    void stop() override {
        GuiThreadGuard::check("the brightness keys (a display server connection, stop)");
        inner_.stop();
    }

private:
    platform::BrightnessKeys& inner_;
};

// Guards the two steps of talking to a monitor: finding its buses from the three identity numbers,
// then exchanging messages on one of them. Each step has a label of its own, so a report shows
// which one ran on the wrong thread.
class GuardedDisplayI2C final : public platform::DisplayI2C {
public:
    explicit GuardedDisplayI2C(platform::DisplayI2C& inner) : inner_(inner) {}
    std::vector<int> busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) override {
        GuiThreadGuard::check("the monitors' buses (sysfs)");
        return inner_.busesFor(vendor, model, serial);
    }
    // Checked once per exchange, so a caller that repeats a message is checked again each time. An
    // empty optional stays distinct from a reply with no bytes in it.
    std::optional<std::vector<std::uint8_t>> transact(int bus, const std::vector<std::uint8_t>& message,
                                                      std::size_t replyCount) override {
        GuiThreadGuard::check("a monitor's bus (DDC)");
        return inner_.transact(bus, message, replyCount);
    }

private:
    platform::DisplayI2C& inner_;
};

// Guards the display arrangement under a single label. Reads, changes and even the question why it
// is unavailable all count as calls to the display server, so none of them may be made on a
// guarded thread.
class GuardedDisplayConfiguration final : public platform::DisplayConfiguration {
    // Runs the check, then the work, and returns what the work returns. The result type is deduced
    // from the lambda, so one helper serves optionals, plain structs and the move-only pointer of
    // beginConfiguration(). A new method should go through it too, or it would be forwarded
    // without a check.
    template <class Work>
    static auto checked(Work work) {
        GuiThreadGuard::check("the display arrangement (the display server)");
        return work();
    }

public:
    explicit GuardedDisplayConfiguration(platform::DisplayConfiguration& inner) : inner_(inner) {}
    std::optional<std::vector<platform::DisplayID>> onlineDisplayIDs() override {
        // Capturing by reference is fine here and below because the lambda runs before checked()
        // returns and is not kept.
        return checked([&] { return inner_.onlineDisplayIDs(); });
    }
    std::optional<platform::DisplayID> mirroredSource(platform::DisplayID display) override {
        return checked([&] { return inner_.mirroredSource(display); });
    }
    platform::DisplayNumbers numbers(platform::DisplayID display) override {
        return checked([&] { return inner_.numbers(display); });
    }
    platform::DisplayPlacement placement(platform::DisplayID display) override {
        return checked([&] { return inner_.placement(display); });
    }
    std::optional<platform::DisplayModeInfo> currentMode(platform::DisplayID display) override {
        return checked([&] { return inner_.currentMode(display); });
    }
    std::vector<platform::DisplayModeInfo> modes(platform::DisplayID display) override {
        return checked([&] { return inner_.modes(display); });
    }
    std::optional<std::string> connectorName(platform::DisplayID display) override {
        return checked([&] { return inner_.connectorName(display); });
    }
    std::optional<std::string> colorProfileURL(platform::DisplayID display) override {
        return checked([&] { return inner_.colorProfileURL(display); });
    }
    bool setColorProfileURL(platform::DisplayID display, const std::string& url) override {
        return checked([&] { return inner_.setColorProfileURL(display, url); });
    }
    // Only the beginning is checked. The change handed back is the inner object's own, so the
    // calls made on it afterwards do not pass through this class.
    std::unique_ptr<platform::DisplayConfigurationChange> beginConfiguration() override {
        return checked([&] { return inner_.beginConfiguration(); });
    }
    std::optional<std::string> unavailableReason() override {
        return checked([&] { return inner_.unavailableReason(); });
    }

private:
    platform::DisplayConfiguration& inner_;
};

// Guards listing the displays and starting a capture, the two calls made on the capture system
// itself. The stream that start() returns is not wrapped, so using or dropping it is not checked
// here.
class GuardedScreenCapture final : public platform::ScreenCapture {
public:
    explicit GuardedScreenCapture(platform::ScreenCapture& inner) : inner_(inner) {}
    std::vector<platform::CaptureDisplay> shareableDisplays() override {
        GuiThreadGuard::check("the screen capture (the display server)");
        return inner_.shareableDisplays();
    }
    // Both handlers are moved on to the inner object, which calls them directly: a frame or a stop
    // may arrive on a guarded thread without a report from this class.
    std::unique_ptr<platform::ScreenCaptureStream> start(const platform::CaptureConfiguration& configuration,
                                                         FrameHandler frames, StopHandler stopped) override {
        GuiThreadGuard::check("the screen capture (the display server, start)");
        return inner_.start(configuration, std::move(frames), std::move(stopped));
    }

private:
    platform::ScreenCapture& inner_;
};

// Guards what is asked about mounted volumes: the mount table, then capacity, link, scratch file
// and users of one volume. Each question has its own label because each goes to a different place.
// The methods are const, yet the simulation behind the reference may still change, as constness
// does not reach through a reference.
class GuardedStorageVolumes final : public platform::StorageVolumes {
public:
    explicit GuardedStorageVolumes(platform::StorageVolumes& inner) : inner_(inner) {}
    std::optional<std::vector<platform::StorageVolume>> mountedVolumes() const override {
        GuiThreadGuard::check("the mount table");
        return inner_.mountedVolumes();
    }
    // A failure travels as the error code inside the variant, not as an empty value, and is
    // returned without being looked at.
    std::variant<platform::VolumeCapacity, std::error_code> capacity(
        const platform::StorageVolume& volume) const override {
        GuiThreadGuard::check("a volume's capacity (statvfs)");
        return inner_.capacity(volume);
    }
    platform::DiskLink link(const platform::StorageVolume& volume) const override {
        GuiThreadGuard::check("a disk's link (sysfs)");
        return inner_.link(volume);
    }
    // Covers the opening only. What the caller then does with the result does not come back
    // through this class, so reading or writing on the wrong thread is not seen here.
    platform::ScratchFileOpening openScratchFile(const platform::StorageVolume& volume,
                                                 const std::string& name) const override {
        GuiThreadGuard::check("a scratch file on a volume");
        return inner_.openScratchFile(volume, name);
    }
    // An empty optional is not the same as an empty list, which says the volume has no users;
    // callers that decide whether to eject need the two kept apart.
    std::optional<std::vector<platform::VolumeUse>> uses(const platform::StorageVolume& volume) const override {
        GuiThreadGuard::check("the processes' open files (/proc)");
        return inner_.uses(volume);
    }

private:
    platform::StorageVolumes& inner_;
};

// Guards the calls made to the disk service about one volume. They are separate from
// GuardedStorageVolumes because they belong to another interface, so a test that guards only one
// of the two leaves the other unchecked.
class GuardedStorageDevices final : public platform::StorageDevices {
public:
    explicit GuardedStorageDevices(platform::StorageDevices& inner) : inner_(inner) {}
    std::optional<std::string> eject(const platform::StorageVolume& volume) override {
        GuiThreadGuard::check("the disk service (D-Bus, eject)");
        return inner_.eject(volume);
    }
    std::optional<platform::DiskSmart> smart(const platform::StorageVolume& volume) override {
        GuiThreadGuard::check("the disk service (D-Bus, health)");
        return inner_.smart(volume);
    }

private:
    platform::StorageDevices& inner_;
};

// Guards the network side's own view of the mounts, an interface apart from
// platform::StorageVolumes. The label adds "network volumes" so that a report can be told from
// that of GuardedStorageVolumes::mountedVolumes().
class GuardedMountedVolumes final : public platform::network::MountedVolumes {
public:
    explicit GuardedMountedVolumes(platform::network::MountedVolumes& inner) : inner_(inner) {}
    std::vector<platform::network::MountedVolume> mountedVolumes() const override {
        GuiThreadGuard::check("the mount table (network volumes)");
        return inner_.mountedVolumes();
    }

private:
    platform::network::MountedVolumes& inner_;
};

// Guards the battery list with one check for the whole call, however many sources the inner object
// asks. The label names both D-Bus and sysfs because the wrapper cannot tell which of them was
// used.
class GuardedPeripheralBatteries final : public platform::network::PeripheralBatterySource {
public:
    explicit GuardedPeripheralBatteries(platform::network::PeripheralBatterySource& inner) : inner_(inner) {}
    std::vector<platform::network::PeripheralBatteryEntry> batteryEntries() const override {
        GuiThreadGuard::check("the peripherals' batteries (UPower over D-Bus, sysfs)");
        return inner_.batteryEntries();
    }

private:
    platform::network::PeripheralBatterySource& inner_;
};

// Guards the browser style sheet's files and, alone among these classes, keeps something of its
// own: a count of the sheet's writes. A test can use it to see that an unchanged sheet was not
// written again.
class GuardedSafariStyleSheetFiles final : public utilities::conveniences::SafariStyleSheetFiles {
public:
    explicit GuardedSafariStyleSheetFiles(utilities::conveniences::SafariStyleSheetFiles& inner) : inner_(inner) {}
    // Forwarded without a check, so the path may be asked for on a guarded thread; writing to it
    // through this interface may not.
    std::filesystem::path sheetFile() const override { return inner_.sheetFile(); }
    bool writeSheet(const std::string& text) override {
        GuiThreadGuard::check("the browser style sheet's file (write)");
        // Counted before the inner call, so a write that returns false is included. Three calls of
        // which one fails leave the count at 3.
        ++writes;
        return inner_.writeSheet(text);
    }
    // The variant holds either the staged font or the import error, and both are returned as they
    // are. An import does not add to `writes`.
    std::variant<utilities::conveniences::StagedSafariFont, utilities::conveniences::SafariFontImportError> importFont(
        const std::filesystem::path& source) override {
        GuiThreadGuard::check("the browser style sheet's font (copy)");
        return inner_.importFont(source);
    }
    void removeFont(const std::string& fileName) override {
        GuiThreadGuard::check("the browser style sheet's font (remove)");
        inner_.removeFont(fileName);
    }
    // Atomic because writes are expected off the GUI thread while the test reads the count from
    // its own. Public, so a test can also set it back to zero between two steps.
    std::atomic<int> writes{0};

private:
    utilities::conveniences::SafariStyleSheetFiles& inner_;
};

// The input runtime's event system. The taps' and observations' callbacks are not checked: the
// runtime decides where they run.
class GuardedInputEventSystem final : public platform::InputEventSystem {
public:
    explicit GuardedInputEventSystem(platform::InputEventSystem& inner) : inner_(inner) {}
    // The system's own record, no round trip: the page asks it on the GUI thread.
    bool isTrustedForInput() override { return inner_.isTrustedForInput(); }
    // A default argument is chosen by the static type of the call: this one applies to calls made
    // on the wrapper itself, while calls through the base class use the default declared there.
    std::unique_ptr<platform::InputEventTap> createTap(std::uint64_t mask, TapCallback callback,
                                                       platform::InputGrabs grabs = {}) override {
        GuiThreadGuard::check("an input event tap (the display server)");
        // The callback and the grabs are moved on, and the tap handed back is the inner object's
        // own. Events therefore reach the callback without passing through here, and ending the
        // tap is not checked either.
        return inner_.createTap(mask, std::move(callback), std::move(grabs));
    }
    // Checked per event, so a sequence of four events sent on a guarded thread runs into the check
    // four times.
    bool post(const platform::InputEvent& event) override {
        GuiThreadGuard::check("an input event sent (the display server)");
        return inner_.post(event);
    }
    std::optional<platform::RunningApplication> frontmostApplication() override {
        GuiThreadGuard::check("the frontmost application (the display server)");
        return inner_.frontmostApplication();
    }
    // Only setting up the observation is checked. The returned object is the inner system's own,
    // so letting go of it, which a page may do as it closes, is not seen here.
    std::unique_ptr<platform::InputObservation> observeApplicationActivation(
        std::function<void(const platform::RunningApplication&)> handler) override {
        GuiThreadGuard::check("the applications' activation (the display server)");
        return inner_.observeApplicationActivation(std::move(handler));
    }
    std::unique_ptr<platform::InputObservation> observeSelectedInputSourceChange(
        std::function<void()> handler) override {
        GuiThreadGuard::check("the input source's changes (the display server)");
        return inner_.observeSelectedInputSourceChange(std::move(handler));
    }

private:
    platform::InputEventSystem& inner_;
};

// Guards the key mapping of the keyboards: listing the services, reading and writing. Whether
// remapping is available at all is forwarded without a check, so a page may ask that on a guarded
// thread.
class GuardedHidKeyMapping final : public platform::HidKeyMappingProperty {
public:
    explicit GuardedHidKeyMapping(platform::HidKeyMappingProperty& inner) : inner_(inner) {}
    bool remappingAvailable() const override { return inner_.remappingAvailable(); }
    std::vector<std::uint64_t> serviceIDs() override {
        GuiThreadGuard::check("the keyboards' key mapping (services)");
        return inner_.serviceIDs();
    }
    // The service may be left empty, and the empty value goes on unchanged; what it selects is up
    // to the inner object. The label is the same either way.
    platform::HidKeyMappingList read(std::optional<std::uint64_t> service) override {
        GuiThreadGuard::check("the keyboards' key mapping (read)");
        return inner_.read(service);
    }
    // Returns nothing, so a caller that needs to know whether the mapping took hold has to read it
    // back, which is another checked call.
    void write(std::optional<std::uint64_t> service, const platform::HidKeyMappingList& mapping) override {
        GuiThreadGuard::check("the keyboards' key mapping (write)");
        inner_.write(service, mapping);
    }

private:
    platform::HidKeyMappingProperty& inner_;
};

// The one wrapper here without a check. It has the same shape as the others, so it can be handed
// over in the same way and a check could be added in one place.
class GuardedBootSession final : public platform::BootSessionSource {
public:
    explicit GuardedBootSession(platform::BootSessionSource& inner) : inner_(inner) {}
    // The kernel's own record (procfs), no disk or server behind it: the journals read it as
    // they are built.
    std::string currentBootSession() override { return inner_.currentBootSession(); }

private:
    platform::BootSessionSource& inner_;
};

// Guards the keyboard layouts under one label, for questions as well as for changes such as
// enabling or selecting a source.
class GuardedInputSources final : public platform::InputSourceSystem {
    // The same check-then-run helper as in GuardedDisplayConfiguration, repeated because each
    // class has its own label. The identifier is not part of the label, so a report does not say
    // which source was meant.
    template <class Work>
    static auto checked(Work work) {
        GuiThreadGuard::check("the keyboard layouts (XKB)");
        return work();
    }

public:
    explicit GuardedInputSources(platform::InputSourceSystem& inner) : inner_(inner) {}
    std::vector<platform::InputSource> enabledSources() override {
        return checked([&] { return inner_.enabledSources(); });
    }
    std::vector<platform::InputSource> installedSources(const std::string& identifier) override {
        return checked([&] { return inner_.installedSources(identifier); });
    }
    std::optional<std::string> currentKeyboardSource() override {
        return checked([&] { return inner_.currentKeyboardSource(); });
    }
    bool enable(const std::string& identifier) override {
        return checked([&] { return inner_.enable(identifier); });
    }
    bool disable(const std::string& identifier) override {
        return checked([&] { return inner_.disable(identifier); });
    }
    bool select(const std::string& identifier) override {
        return checked([&] { return inner_.select(identifier); });
    }
    // Two kinds of nothing are possible, an empty optional and a JSON null inside it, and they are
    // passed on without being merged.
    std::optional<nlohmann::json> previousSourceShortcutEntry() override {
        return checked([&] { return inner_.previousSourceShortcutEntry(); });
    }
    bool switchToPreviousSource() override {
        return checked([&] { return inner_.switchToPreviousSource(); });
    }
    bool restoreSources() override {
        return checked([&] { return inner_.restoreSources(); });
    }

private:
    platform::InputSourceSystem& inner_;
};

// Guards the wheel's direction. Both axes are handed over in one call, so there is one check for
// the pair and no moment at which this class has passed on only one of them.
class GuardedScrollDirection final : public platform::ScrollDirection {
public:
    explicit GuardedScrollDirection(platform::ScrollDirection& inner) : inner_(inner) {}
    std::optional<std::string> apply(bool vertical, bool horizontal) override {
        GuiThreadGuard::check("the wheel's direction (the input devices)");
        return inner_.apply(vertical, horizontal);
    }

private:
    platform::ScrollDirection& inner_;
};

// Guards the session's windows under one label. Here even isTrusted() is checked, unlike
// isTrustedForInput() of GuardedInputEventSystem, so code that asks both on the GUI thread is
// reported for this one only.
class GuardedWindowSystem final : public platform::WindowSystem {
    template <class Work>
    static auto checked(Work work) {
        GuiThreadGuard::check("the session's windows (the window manager)");
        return work();
    }

public:
    explicit GuardedWindowSystem(platform::WindowSystem& inner) : inner_(inner) {}
    std::optional<std::string> unavailableReason() override {
        return checked([&] { return inner_.unavailableReason(); });
    }
    bool isTrusted() override {
        return checked([&] { return inner_.isTrusted(); });
    }
    std::vector<platform::WindowApplication> runningApplications() override {
        return checked([&] { return inner_.runningApplications(); });
    }
    std::optional<std::int64_t> frontmostApplication() override {
        return checked([&] { return inner_.frontmostApplication(); });
    }
    // An empty optional stays distinct from an empty list, so an application without windows is
    // not confused with one for which there was no answer.
    std::optional<std::vector<platform::WindowFacts>> windows(std::int64_t application) override {
        return checked([&] { return inner_.windows(application); });
    }
    std::optional<std::uint64_t> focusedWindow(std::int64_t application) override {
        return checked([&] { return inner_.focusedWindow(application); });
    }
    std::optional<std::int64_t> processOf(std::int64_t application) override {
        return checked([&] { return inner_.processOf(application); });
    }
    // Windows and applications are numbered separately, in an unsigned and a signed type. A caller
    // going from a window to its process needs this call and then processOf(), and each is
    // checked.
    std::optional<std::int64_t> applicationOf(std::uint64_t window) override {
        return checked([&] { return inner_.applicationOf(window); });
    }
    bool setMinimized(std::uint64_t window, bool minimized) override {
        return checked([&] { return inner_.setMinimized(window, minimized); });
    }
    bool activate(std::uint64_t window) override {
        return checked([&] { return inner_.activate(window); });
    }

private:
    platform::WindowSystem& inner_;
};

// The sound server. Listeners' callbacks run on the queue they were added with.
class GuardedAudioDeviceSystem final : public platform::audio::AudioDeviceSystem {
    // Also serves removeListener(), whose lambda returns nothing: returning a void expression is
    // allowed in a function whose deduced result is void.
    template <class Work>
    static auto checked(Work work) {
        GuiThreadGuard::check("the sound server");
        return work();
    }
    using ObjectID = platform::audio::AudioObjectID;
    using Address = platform::audio::AudioPropertyAddress;
    // Not "Status": Xlib defines that name as a macro.
    using AudioStatus = platform::audio::AudioStatus;

public:
    explicit GuardedAudioDeviceSystem(platform::audio::AudioDeviceSystem& inner) : inner_(inner) {}
    bool hasProperty(ObjectID object, const Address& address) override {
        return checked([&] { return inner_.hasProperty(object, address); });
    }
    AudioStatus isSettable(ObjectID object, const Address& address, bool& settable) override {
        // Here the capture by reference is needed: the inner system must write to the caller's
        // `settable`, and the returned status is passed on beside it. The read methods below hand
        // back their values in the same way.
        return checked([&] { return inner_.isSettable(object, address, settable); });
    }
    AudioStatus readDeviceList(std::vector<ObjectID>& devices) override {
        return checked([&] { return inner_.readDeviceList(devices); });
    }
    AudioStatus translateUID(const std::string& uid, ObjectID& device) override {
        return checked([&] { return inner_.translateUID(uid, device); });
    }
    AudioStatus streamCount(ObjectID device, platform::audio::AudioScope scope, std::uint32_t& count) override {
        return checked([&] { return inner_.streamCount(device, scope, count); });
    }
    AudioStatus channelLayout(ObjectID device, platform::audio::AudioScope scope,
                              std::vector<std::uint32_t>& channels) override {
        return checked([&] { return inner_.channelLayout(device, scope, channels); });
    }
    AudioStatus readRateRanges(ObjectID device, std::vector<platform::audio::AudioRateRange>& ranges) override {
        return checked([&] { return inner_.readRateRanges(device, ranges); });
    }
    AudioStatus readString(ObjectID object, const Address& address, std::string& value) override {
        return checked([&] { return inner_.readString(object, address, value); });
    }
    AudioStatus readUInt32(ObjectID object, const Address& address, std::uint32_t& value) override {
        return checked([&] { return inner_.readUInt32(object, address, value); });
    }
    AudioStatus writeUInt32(ObjectID object, const Address& address, std::uint32_t value) override {
        return checked([&] { return inner_.writeUInt32(object, address, value); });
    }
    AudioStatus readFloat32(ObjectID object, const Address& address, float& value) override {
        return checked([&] { return inner_.readFloat32(object, address, value); });
    }
    AudioStatus writeFloat32(ObjectID object, const Address& address, float value) override {
        return checked([&] { return inner_.writeFloat32(object, address, value); });
    }
    AudioStatus readFloat64(ObjectID object, const Address& address, double& value) override {
        return checked([&] { return inner_.readFloat64(object, address, value); });
    }
    AudioStatus writeFloat64(ObjectID object, const Address& address, double value) override {
        return checked([&] { return inner_.writeFloat64(object, address, value); });
    }
    // The listener is moved inside the lambda, which works because checked() runs the lambda
    // exactly once. The queue is passed on as it is, so notifications go from the inner system to
    // that queue without another check.
    AudioStatus addListener(ObjectID object, const Address& address, platform::DispatchQueue& queue, Listener listener,
                            ListenerToken& token) override {
        return checked([&] { return inner_.addListener(object, address, queue, std::move(listener), token); });
    }
    // The token is the one the inner system gave out in addListener(). The wrapper keeps no table
    // of its own, so a token must go back through a wrapper of the same inner system, or to that
    // system itself.
    void removeListener(ListenerToken token) override {
        checked([&] { inner_.removeListener(token); });
    }

private:
    platform::audio::AudioDeviceSystem& inner_;
};

// Guards the internet probe. As the check comes before the request, a simulated answer that takes
// no time is still reported on a guarded thread, where a real one could block for as long as the
// timeout.
class GuardedHttpProbe final : public platform::network::HttpProbeTransport {
public:
    explicit GuardedHttpProbe(platform::network::HttpProbeTransport& inner) : inner_(inner) {}
    // The timeout is only passed on; this class does not measure or enforce it. An empty optional
    // is returned like an answer, without a second try.
    std::optional<Answer> get(const std::string& url, std::chrono::milliseconds timeout) override {
        GuiThreadGuard::check("an internet probe (HTTP)");
        return inner_.get(url, timeout);
    }

private:
    platform::network::HttpProbeTransport& inner_;
};

}  // namespace quillmar::testing
