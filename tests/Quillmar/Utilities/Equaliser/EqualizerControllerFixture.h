#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/power/SystemSleepNotices.h"
#include "tests/Quillmar/Utilities/Equaliser/FakeEqualizerEngine.h"

namespace quillmar::testing {

// The texts the app ships, so that every key the controller and the card use must be in them.
inline const l10n::Localizer& shippedEqualizerTexts() {
    static const l10n::Localizer localizer(
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return localizer;
}

// A controller over the fake engine, its main and audio queues run by hand on one clock.
class EqualizerControllerFixture {
public:
    using Controller = utilities::equaliser::EqualizerController;

    EqualizerControllerFixture() = default;
    ~EqualizerControllerFixture() {
        controller.reset();
        drain();
    }

    // In `lang` when given (a view's own language), else in the fixture's.
    Controller& make(bool runtimeAllowed = true, bool monitor = true,
                     const base::Published<std::string>* lang = nullptr) {
        controller.reset();
        drain();
        controller =
            std::make_unique<Controller>(utilities::equaliser::EqualizerControllerEnvironment{mainQueue,
                                                                                              audioQueue,
                                                                                              defaults,
                                                                                              clock,
                                                                                              shippedEqualizerTexts(),
                                                                                              lang ? *lang : language,
                                                                                              engine,
                                                                                              {},
                                                                                              &sleep},
                                         Controller::Options{.monitor = monitor, .runtimeAllowed = runtimeAllowed});
        // The card on screen, as the tests of what it shows assume.
        controller->setWatched(true);
        drain();
        return *controller;
    }
    // Runs both queues until neither has anything due.
    void drain() {
        while (mainQueue.runUntilIdle() + audioQueue.runUntilIdle() > 0) {
        }
    }
    // Lets time pass (the polls fall due), running what falls due.
    void wait(platform::Clock::Duration duration) {
        const auto step = std::chrono::milliseconds(50);
        for (platform::Clock::Duration passed{}; passed < duration; passed += step) {
            mainQueue.advance(step);
            drain();
        }
    }
    void poll() { wait(Controller::pollInterval); }
    const Controller::State& state() const { return controller->state().value(); }
    std::string text(std::string_view key) const { return shippedEqualizerTexts().tr(key, language.value()); }

    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue audioQueue{"com.quillmar.equalizer.controller", clock};
    platform::InMemoryDefaultsStore defaults;
    base::Published<std::string> language{"en"};
    FakeEqualizerEngine engine;
    platform::SleepNoticeFanOut sleep;
    std::unique_ptr<Controller> controller;
};

}  // namespace quillmar::testing
