/*
 * Puts the real input features, instead of the recorder, under the assembled runtime, with
 * simulated input sources and windows around them. A selection change in the sources is passed to
 * the session as an event, and what the runtime reports is collected in states and errors.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "platform/input/SimulatedInputSources.h"
#include "platform/windows/SimulatedWindowSystem.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"

namespace quillmar::utilities::input::testing {

// The runtime with its real features over the simulated session: what it reports, and the
// input sources a Korean and an English user would have.
class InputFeaturesFixture : public InputRuntimeFixture {
protected:
    InputFeaturesFixture() {
        sources.install({"com.apple.keylayout.ABC", "ABC", true, true, true});
        sources.install({"com.apple.inputmethod.Korean.2SetKorean", "2-Set Korean", true, true, true});
        sources.install({"com.apple.keylayout.US", "U.S.", false, true, true});
        sources.install({"com.apple.keylayout.German", "German", false, true, true});
        sources.install({"com.apple.CharacterPaletteIM", "Emoji & Symbols", true, true, false});
        sources.onSelectionChanged = [this] { events.changeSelectedInputSource(); };
        // The features are built before the runtime that takes them, so they get their way back to
        // it only here, once parts exists.
        featureSet.attach(*parts.runtime);
        parts.runtime->onCleaningStateChanged = [this](const UtilityKeyboardCleaningState& state) {
            states.push_back(state);
        };
        parts.runtime->onError = [this](const UtilityInputRuntimeError& error) { errors.push_back(error.kind()); };
    }

    UtilityInputRuntimeController& runtime() { return *parts.runtime; }

    platform::SimulatedInputSourceSystem sources;
    platform::SimulatedWindowSystem windows;
    // Keep this after sources and windows, which it is given, and before parts, whose initialiser
    // needs it. In the reverse order of destruction the runtime then goes before its features.
    UtilityInputFeatureSet featureSet{UtilityInputFeatureSet::Environment{
        .mainQueue = mainQueue,
        .queues = queues,
        .clock = clock,
        .events = events,
        .inputSources = sources,
        .defaults = defaults,
        .windows = windows,
        .beep = [this] { ++beeps; },
    }};
    int beeps = 0;
    InputParts parts = makeParts(featureSet);
    std::vector<UtilityKeyboardCleaningState> states;
    std::vector<UtilityInputRuntimeError::Kind> errors;
};

}  // namespace quillmar::utilities::input::testing
