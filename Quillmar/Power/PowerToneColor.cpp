/*
 * Turns the tone a model picks into the kit's colour through one switch, with one case for each
 * tone.
 */
#include "Quillmar/Power/PowerToneColor.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::power {

const uikit::DynamicColor& PowerToneColor::color(PowerTone tone) {
    using uikit::DS;
    switch (tone) {
        case PowerTone::textPri:
            return DS::textPri();
        case PowerTone::textSec:
            return DS::textSec();
        case PowerTone::textTer:
            return DS::textTer();
        case PowerTone::blue:
            return DS::blue();
        case PowerTone::cyan:
            return DS::cyan();
        case PowerTone::green:
            return DS::green();
        case PowerTone::orange:
            return DS::orange();
        case PowerTone::red:
            return DS::red();
        case PowerTone::grey:
            return DS::grey();
    }
    // Reached only by a value with no case above, so a tone newly added to PowerTone draws in
    // textPri until it gets one.
    return DS::textPri();
}

}  // namespace quillmar::power
