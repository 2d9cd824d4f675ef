/*
 * Maps each assertion type to a fixed name.
 */
#include "platform/power/PowerAssertions.h"

namespace quillmar::platform {

std::string_view powerAssertionTypeName(PowerAssertionType type) {
    switch (type) {
        case PowerAssertionType::preventSystemSleep:
            return "PreventSystemSleep";
        case PowerAssertionType::preventUserIdleSystemSleep:
            return "PreventUserIdleSystemSleep";
        case PowerAssertionType::noDisplaySleep:
            return "NoDisplaySleepAssertion";
    }
    // Reached only by a value outside the enumeration, which create() in the logind implementation
    // reports as unavailable instead.
    return "PreventSystemSleep";
}

}  // namespace quillmar::platform
