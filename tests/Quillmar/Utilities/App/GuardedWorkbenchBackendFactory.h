#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/audio/route/EqualiserRoute.h"
#include "tests/support/GuardedWorkbenchBackends.h"

namespace quillmar::testing {

// The app's backend factory below a private root (the demo's simulations), each backend it hands
// out wrapped so that a call from the GUI thread fails the test while a GuiThreadGuard::Scope
// lives. The real workbench built over it has every area behind the guard: whatever an area
// reaches of the machine it reaches through these. It keeps what it wrapped until it goes, so it
// must outlive the workbench; the simulations stay reachable for the test to drive.
class GuardedWorkbenchBackendFactory final : public utilities::app::WorkbenchBackendFactory {
public:
    GuardedWorkbenchBackendFactory(platform::HostRoot root, platform::ProcessEnvironment environment)
        : WorkbenchBackendFactory(std::move(root), std::move(environment)) {}
    ~GuardedWorkbenchBackendFactory() override {
        // The wrapped last go first: the simulated events read the simulated key mapping.
        while (!kept_.empty()) kept_.pop_back();
    }

    std::unique_ptr<platform::audio::AudioDeviceSystem> audioDevices() const override {
        return wrap<GuardedAudioDeviceSystem>("audio devices", WorkbenchBackendFactory::audioDevices());
    }
    platform::InputBackends input(platform::DispatchQueue& mainQueue) const override {
        auto made = WorkbenchBackendFactory::input(mainQueue);
        made.keyMapping = wrap<GuardedHidKeyMapping>("key mapping", std::move(made.keyMapping));
        made.events = wrap<GuardedInputEventSystem>("input events", std::move(made.events));
        made.bootSession = wrap<GuardedBootSession>("boot session", std::move(made.bootSession));
        return made;
    }
    std::unique_ptr<platform::InputSourceSystem> inputSources() const override {
        return wrap<GuardedInputSources>("input sources", WorkbenchBackendFactory::inputSources());
    }
    platform::PeripheralBackends peripherals(platform::DispatchQueue& mainQueue) const override {
        auto made = WorkbenchBackendFactory::peripherals(mainQueue);
        made.inventory = wrap<GuardedHidInventory>("device inventory", std::move(made.inventory));
        made.keyboards = wrap<GuardedHidDeviceManager>("keyboards", std::move(made.keyboards));
        made.mice = wrap<GuardedHidDeviceManager>("mice", std::move(made.mice));
        made.keyRepeat = wrap<GuardedKeyRepeat>("key repeat", std::move(made.keyRepeat));
        made.pressHold = wrap<GuardedPressHold>("press and hold", std::move(made.pressHold));
        made.pointer = wrap<GuardedPointerParameters>("pointer", std::move(made.pointer));
        made.scrollDirection = wrap<GuardedScrollDirection>("scroll direction", std::move(made.scrollDirection));
        return made;
    }
    std::unique_ptr<platform::WindowSystem> windows() const override {
        return wrap<GuardedWindowSystem>("windows", WorkbenchBackendFactory::windows());
    }
    platform::network::NetworkBackends network(const platform::ConsoleLog& console) const override {
        auto made = WorkbenchBackendFactory::network(console);
        made.http = wrap<GuardedHttpProbe>("internet probe", std::move(made.http));
        made.volumes = wrap<GuardedMountedVolumes>("network volumes", std::move(made.volumes));
        return made;
    }
    platform::network::PeripheralBatteryBackends batteries(const platform::ConsoleLog& console) const override {
        auto made = WorkbenchBackendFactory::batteries(console);
        made.batteries = wrap<GuardedPeripheralBatteries>("peripheral batteries", std::move(made.batteries));
        return made;
    }
    platform::StorageBackends storage() const override {
        auto made = WorkbenchBackendFactory::storage();
        made.volumes = wrap<GuardedStorageVolumes>("volumes", std::move(made.volumes));
        made.devices = wrap<GuardedStorageDevices>("disks", std::move(made.devices));
        return made;
    }
    std::unique_ptr<platform::DisplayBackends> displays(const platform::Clock& clock) const override {
        auto inner = WorkbenchBackendFactory::displays(clock);
        if (!inner) return nullptr;
        auto guarded = std::make_unique<GuardedDisplays>(*inner);
        keep("displays", std::move(inner));
        return guarded;
    }
    // Below a private root the conveniences keep the browser's style sheet in the root's home;
    // this hands them that very folder, checked.
    std::unique_ptr<utilities::conveniences::SafariStyleSheetFiles> browserStyleSheet() const override {
        auto folder = std::make_unique<utilities::conveniences::SafariStyleSheetFolder>(
            utilities::conveniences::SystemConvenienceCoordinator::safariDirectory(root().home()));
        auto guarded = std::make_unique<GuardedSafariStyleSheetFiles>(*folder);
        styleSheet_ = guarded.get();
        keep("browser style sheet", std::move(folder));
        return guarded;
    }

    // The backends handed out so far, by name.
    std::set<std::string> made() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> names;
        for (const auto& kept : kept_) names.insert(kept.name);
        return names;
    }
    // The simulation behind the first backend of that name, e.g.
    // simulation<platform::SimulatedHidDeviceManager, platform::HidDeviceManager>("mice").
    template <class Simulation, class Interface>
    Simulation* simulation(const std::string& name) const {
        std::lock_guard lock(mutex_);
        for (const auto& kept : kept_)
            if (kept.name == name) return dynamic_cast<Simulation*>(static_cast<Interface*>(kept.raw));
        return nullptr;
    }
    // The browser style sheet the conveniences write, once made.
    GuardedSafariStyleSheetFiles* styleSheet() const { return styleSheet_; }

private:
    class GuardedDisplays final : public platform::DisplayBackends {
    public:
        explicit GuardedDisplays(platform::DisplayBackends& inner)
            : configuration_(inner.configuration()),
              i2c_(inner.i2c()),
              keys_(inner.keys()),
              capture_(inner.capture()) {}
        platform::DisplayConfiguration& configuration() override { return configuration_; }
        platform::DisplayI2C& i2c() override { return i2c_; }
        platform::BrightnessKeys& keys() override { return keys_; }
        platform::ScreenCapture& capture() override { return capture_; }

    private:
        GuardedDisplayConfiguration configuration_;
        GuardedDisplayI2C i2c_;
        GuardedBrightnessKeys keys_;
        GuardedScreenCapture capture_;
    };

    template <class Interface>
    void keep(const std::string& name, std::unique_ptr<Interface> inner) const {
        std::lock_guard lock(mutex_);
        void* raw = inner.get();
        kept_.push_back({std::shared_ptr<Interface>(std::move(inner)), name, raw});
    }
    // None stays none: the factory said the facility is missing, and the area says why.
    template <class Guarded, class Interface>
    std::unique_ptr<Interface> wrap(const std::string& name, std::unique_ptr<Interface> inner) const {
        if (!inner) return nullptr;
        auto guarded = std::make_unique<Guarded>(*inner);
        keep(name, std::move(inner));
        return guarded;
    }

    struct Kept {
        std::shared_ptr<void> owner;
        std::string name;
        void* raw;
    };
    mutable std::mutex mutex_;
    mutable std::vector<Kept> kept_;
    mutable GuardedSafariStyleSheetFiles* styleSheet_ = nullptr;
};

}  // namespace quillmar::testing
