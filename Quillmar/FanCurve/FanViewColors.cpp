/*
 * Maps each colour token of the fan page's rules to the UI kit colour that draws it.
 */
#include "Quillmar/FanCurve/FanViewColors.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::fanpage {

const uikit::DynamicColor& FanViewColors::of(FanColorToken token) {
    using uikit::DS;
    switch (token) {
        case FanColorToken::blue:
            return DS::blue();
        case FanColorToken::cyan:
            return DS::cyan();
        case FanColorToken::orange:
            return DS::orange();
        case FanColorToken::red:
            return DS::red();
        case FanColorToken::green:
            return DS::green();
        case FanColorToken::grey:
            return DS::grey();
    }
    // With no default label the compiler can warn of an unhandled token; a value outside the cases
    // becomes grey.
    return DS::grey();
}

}  // namespace quillmar::fanpage
