#pragma once

#include <functional>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyMappings.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevices.h"
#include "platform/core/DispatchQueue.h"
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
    // Both, in that order, waiting on nothing where it is called (the main queue): the key
    // remapping there (its journal is the main queue's), the input sources and the overrides,
    // which reach the display server, on `work`. `done` runs once on `main` with whether
    // nothing is left changed. What the restore was built over must outlive `work`'s tasks.
    void restore(platform::DispatchQueue& work, platform::DispatchQueue& main, std::function<void(bool restored)> done);

private:
    bool restoreMappings();
    static bool restoreSources(platform::InputSourceSystem& sources, UtilityActivityLog& activityLog);
    static bool restoreOverrides(UtilityKeyboardDevices& keyboards, UtilityActivityLog& activityLog);

    UtilityKeyMappings& mappings_;
    platform::InputSourceSystem& sources_;
    UtilityKeyboardDevices& keyboards_;
    UtilityActivityLog& activityLog_;
};

}  // namespace quillmar::utilities::input
