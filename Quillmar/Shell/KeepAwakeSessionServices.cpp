/*
 * Chooses once, at construction, between two full sets of session services: in-memory simulations
 * for any host root but "/", otherwise the ones backed by logind, the screen saver and Qt. The
 * header's accessors dereference their pointers unchecked, so both branches must fill all four.
 */
#include "Quillmar/Shell/KeepAwakeSessionServices.h"

#include "platform/display/QtScreenDisplays.h"
#include "platform/display/ScreenSaverDisplaySleepInhibitor.h"
#include "platform/display/SimulatedDisplays.h"
#include "platform/power/LogindClamshellState.h"
#include "platform/power/LogindPowerAssertions.h"
#include "platform/power/LogindScreenLock.h"
#include "platform/power/SimulatedClamshellState.h"
#include "platform/power/SimulatedPowerAssertions.h"
#include "platform/power/SimulatedScreenLock.h"

namespace quillmar::shell {

KeepAwakeSessionServices::KeepAwakeSessionServices(const platform::HostRoot& root) : simulated_(root.root() != "/") {
    if (simulated_) {
        assertions_ = std::make_unique<platform::SimulatedPowerAssertions>();
        clamshell_ = std::make_unique<platform::SimulatedClamshellState>();
        screenLock_ = std::make_unique<platform::SimulatedScreenLock>();
        displays_ = std::make_unique<platform::SimulatedDisplays>();
        // displaySleep_ stays null on this path: the simulated assertions take no inhibitor, and
        // no accessor hands it out.
        return;
    }
    displaySleep_ = std::make_unique<platform::ScreenSaverDisplaySleepInhibitor>(
        platform::ScreenSaverDisplaySleepInhibitor::Options{});
    // Dereferences displaySleep_, so the inhibitor must exist by now. Members are destroyed in
    // reverse order of declaration, so it also outlives the assertions.
    assertions_ =
        std::make_unique<platform::LogindPowerAssertions>(platform::LogindPowerAssertions::Options{}, *displaySleep_);
    clamshell_ = std::make_unique<platform::LogindClamshellState>(platform::LogindClamshellState::Options{});
    screenLock_ = std::make_unique<platform::LogindScreenLock>(platform::LogindScreenLock::processOptions());
    displays_ = std::make_unique<platform::QtScreenDisplays>();
}

KeepAwakeSessionServices::~KeepAwakeSessionServices() = default;

}  // namespace quillmar::shell
