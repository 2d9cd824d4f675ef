#pragma once

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyMappings.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevices.h"
#include "platform/input/InputSources.h"

namespace quillmar::utilities::input {

// What the app puts back before it quits: the keyboards' key remapping and the session's input
// sources, then their profiles' overrides (key repeat, press-and-hold). Each says whether nothing of it is left
// changed; what could not be put back stays journaled for the next try, and the quit may be cancelled on it.
class UtilityKeyboardRestore {
public:
    UtilityKeyboardRestore(UtilityKeyMappings& mappings, platform::InputSourceSystem& sources,
                           UtilityKeyboardDevices& keyboards, UtilityActivityLog& activityLog)
        : mappings_(mappings), sources_(sources), keyboards_(keyboards), activityLog_(activityLog) {}

    bool restoreKeyMappings();
    bool restoreProfileOverrides();

private:
    UtilityKeyMappings& mappings_;
    platform::InputSourceSystem& sources_;
    UtilityKeyboardDevices& keyboards_;
    UtilityActivityLog& activityLog_;
};

}  // namespace quillmar::utilities::input
