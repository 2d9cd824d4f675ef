#pragma once

#include <string>
#include <string_view>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::testing {

// The kit's environment for one test: its own language, hardware profile and translations
// (the compiled-in tables plus an optional pack), none of them the app's shared objects.
struct KitTestEnvironment {
    explicit KitTestEnvironment(std::string_view packJson = "{}", std::string lang = "en")
        : language(std::move(lang)),
          profile(shared::HardwareProfile::placeholder()),
          localizer(l10n::LanguagePack::parse(packJson).value_or(l10n::LanguagePack())),
          environment{.selectedLanguage = language, .hardwareProfile = profile, .localizer = localizer} {}

    explicit KitTestEnvironment(l10n::LanguagePack pack, std::string lang = "en")
        : language(std::move(lang)),
          profile(shared::HardwareProfile::placeholder()),
          localizer(std::move(pack)),
          environment{.selectedLanguage = language, .hardwareProfile = profile, .localizer = localizer} {}

    void setDesktopClass(bool desktopClass) {
        auto value = profile.value();
        value.desktopClass = desktopClass;
        profile.set(value);
    }

    base::Published<std::string> language;
    base::Published<shared::HardwareProfile> profile;
    l10n::Localizer localizer;
    uikit::KitEnvironment environment;
};

}  // namespace quillmar::testing
