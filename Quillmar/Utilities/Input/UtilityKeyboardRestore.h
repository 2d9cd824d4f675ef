#pragma once

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Input/UtilityKeyMappings.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardDevices.h"

namespace quillmar::utilities::input {

// What the app puts back before it quits: the keyboards' key remapping, then their profiles'
// overrides (key repeat, press-and-hold). Each says whether nothing of it is left changed; what
// could not be put back stays journaled for the next try, and the quit may be cancelled on it.
class UtilityKeyboardRestore {
public:
    UtilityKeyboardRestore(UtilityKeyMappings& mappings, UtilityKeyboardDevices& keyboards,
                           UtilityActivityLog& activityLog)
        : mappings_(mappings), keyboards_(keyboards), activityLog_(activityLog) {}

    bool restoreKeyMappings();
    bool restoreProfileOverrides();

private:
    UtilityKeyMappings& mappings_;
    UtilityKeyboardDevices& keyboards_;
    UtilityActivityLog& activityLog_;
};

}  // namespace quillmar::utilities::input
