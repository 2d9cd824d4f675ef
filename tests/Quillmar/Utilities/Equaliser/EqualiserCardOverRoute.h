#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {

// The equaliser's card as the app builds it over a real route and shows it: the engine bound to the qmeq_
// interface for as long as the card lives, and the controller on a main queue the test runs. The
// audio queue is a thread of its own, so a test waits with until(), which runs the main queue
// (and lets the polls fall due) until the controller has what the test waits for.
struct EqualiserCardOverRoute {
    explicit EqualiserCardOverRoute(std::shared_ptr<platform::audio::EqualiserRoute> route)
        : equaliser(quillmar_eq::assembleEqualiser(std::move(route), platform::SystemClock::shared())),
          binding(*equaliser.engine),
          parts(
              quillmar_eq::assembleEqualizerController({mainQueue, defaults, clock, texts, language, nullptr, true})) {
        // The card is on screen, so it follows the output even while the equaliser is off.
        parts.controller->setWatched(true);
    }

    bool until(const std::function<bool()>& condition) {
        return eventually([&] {
            mainQueue.advance(std::chrono::milliseconds(50));
            return condition();
        });
    }
    const utilities::equaliser::EqualizerController::State& state() const { return parts.controller->state().value(); }
    utilities::equaliser::EqualizerController& controller() { return *parts.controller; }
    quillmar_eq::AudioEngine& engine() { return *equaliser.engine; }

    struct Binding {
        explicit Binding(quillmar_eq::AudioEngine& engine) { quillmar_eq::bindEngine(&engine); }
        ~Binding() { quillmar_eq::bindEngine(nullptr); }
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
    };

    // In the order they must go (last first): the controller, then the binding, then the engine.
    quillmar_eq::EqualiserParts equaliser;
    Binding binding;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::InMemoryDefaultsStore defaults;
    const l10n::Localizer texts{l10n::LanguagePack()};
    base::Published<std::string> language{"en"};
    quillmar_eq::EqualizerControllerParts parts;
};

}  // namespace quillmar::testing
