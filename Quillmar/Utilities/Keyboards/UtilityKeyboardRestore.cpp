#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"

#include <exception>

namespace quillmar::utilities::input {

bool UtilityKeyboardRestore::restoreKeyMappings() {
    bool restored = true;
    try {
        mappings_.restore();
    } catch (const std::exception& error) {
        activityLog_.record("keyboard-mapping", "quit-restore", "failed", {{"error", error.what()}});
        restored = false;
    }
    if (!sources_.restoreSources()) {
        activityLog_.record("input-sources", "quit-restore", "failed", {});
        restored = false;
    }
    if (restored) activityLog_.record("keyboard-mapping", "quit-restore", "restored", {});
    return restored;
}

bool UtilityKeyboardRestore::restoreProfileOverrides() {
    try {
        keyboards_.restoreProfileOverrides();
        activityLog_.record("keyboard-profile", "quit-restore", "restored", {});
        return true;
    } catch (const std::exception& error) {
        activityLog_.record("keyboard-profile", "quit-restore", "failed", {{"error", error.what()}});
        return false;
    }
}

}  // namespace quillmar::utilities::input
