#pragma once

#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DefaultsBinding.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// The interface preferences every page reads: the language and the temperature unit, kept in
// the defaults under the keys named beside them. Main queue only.
class PreferencesState {
public:
    // Restores the stored preferences. Without a stored language the system's first
    // preferred one is taken when the app offers it, else English.
    PreferencesState(platform::DefaultsStore& defaults, const std::vector<std::string>& preferredLanguages);

    PreferencesState(const PreferencesState&) = delete;
    PreferencesState& operator=(const PreferencesState&) = delete;

    base::Published<std::string> selectedLanguage{"en"};  // "selectedLanguage", a language code
    base::Published<bool> useFahrenheit{false};           // "useFahrenheit"

private:
    DefaultsBinding binding_;  // after the properties: it subscribes to them
};

}  // namespace quillmar::controlcore
