#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/Localizer.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::uikit {

// What every kit view observes outside itself: the interface language, the hardware profile
// (desktop or portable Mac) and the translations. The app passes the shared state objects;
// tests and the gallery pass their own. Everything referred to must outlive the views.
struct KitEnvironment {
    base::Published<std::string>& selectedLanguage;
    base::Published<shared::HardwareProfile>& hardwareProfile;
    const l10n::Localizer& localizer;

    std::string language() const { return selectedLanguage.value(); }
    // The language as whoever writes a text later reads it then; the environment outlives it.
    std::function<std::string()> languageSource() const {
        return [this] { return language(); };
    }
    bool desktopClass() const { return hardwareProfile.value().desktopClass; }
    // In the current language.
    std::string tr(std::string_view key) const { return localizer.tr(key, language()); }
    std::string displayName(std::string_view identifier) const { return localizer.displayName(identifier, language()); }
};

}  // namespace quillmar::uikit
