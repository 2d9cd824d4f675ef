/*
 * Maps each settings tint to its design colour with a plain switch.
 */
#include "Quillmar/Settings/SettingsTintColor.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::settings {

uikit::DynamicColor settingsTintColor(SettingsTint tint) {
    using uikit::DS;
    switch (tint) {
        case SettingsTint::blue:
            return DS::blue();
        case SettingsTint::cyan:
            return DS::cyan();
        case SettingsTint::green:
            return DS::green();
        case SettingsTint::orange:
            return DS::orange();
        case SettingsTint::textSec:
            return DS::textSec();
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new tint is left out.
    return DS::blue();
}

}  // namespace quillmar::settings
