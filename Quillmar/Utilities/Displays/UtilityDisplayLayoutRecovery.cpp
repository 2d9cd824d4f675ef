/*
 * Tries once to bring back the arrangement held under the rollback key, and the key's presence
 * afterwards tells whether recovery is still owed.
 */
#include "Quillmar/Utilities/Displays/UtilityDisplayLayoutRecovery.h"

#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"

namespace quillmar::workbench {

void recoverPendingUtilityDisplayLayoutAtStartup(platform::DefaultsStore& defaults,
                                                 utilities::displays::UtilityDisplayServices& displays) {
    const std::string key(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey);
    const auto stored = defaults.data(key);
    if (!stored) return;
    const auto snapshot = displays.checkedLayout(*stored);
    if (!snapshot) {
        defaults.remove(key);
        return;
    }
    try {
        // The snapshot was sorted while decoding, so this ordered comparison can match; a mismatch
        // keeps the key just as an exception does.
        if (displays.controller().layout().apply(*snapshot) == *snapshot) defaults.remove(key);
    } catch (const std::exception&) {
        // Left for the workbench's recovery, which says what went wrong.
    }
}

}  // namespace quillmar::workbench
