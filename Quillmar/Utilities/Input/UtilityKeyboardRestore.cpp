/*
 * Runs the two put-back steps of the quit, turning a thrown std::exception into a log entry and
 * false. The caller can thus still try the second step after the first has failed.
 */
#include "Quillmar/Utilities/Input/UtilityKeyboardRestore.h"

#include <exception>

namespace quillmar::utilities::input {

// True means only that restore() returned without throwing.
bool UtilityKeyboardRestore::restoreKeyMappings() {
    try {
        mappings_.restore();
        return true;
    } catch (const std::exception& error) {
        activityLog_.record("keyboard-mapping", "quit-restore", "failed", {{"error", error.what()}});
        return false;
    }
}

bool UtilityKeyboardRestore::restoreProfileOverrides() {
    try {
        keyboards_.restoreProfileOverrides();
        return true;
    } catch (const std::exception& error) {
        activityLog_.record("keyboard-profile", "quit-restore", "failed", {{"error", error.what()}});
        return false;
    }
}

}  // namespace quillmar::utilities::input
