/*
 * Puts the keyboard changes back at quit, logging the outcomes and turning each into a bool, so
 * that a failed step does not keep the next from running. The mappings go first, on the calling
 * thread. The input sources and the profile overrides follow, either through the direct calls or
 * on a work queue that hands the combined result to the main queue.
 */
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"

#include <exception>

namespace quillmar::utilities::input {

bool UtilityKeyboardRestore::restoreMappings() {
    try {
        mappings_.restore();
        return true;
    } catch (const std::exception& error) {
        // The exception ends here, so the caller can go on to the input sources.
        activityLog_.record("keyboard-mapping", "quit-restore", "failed", {{"error", error.what()}});
        return false;
    }
}

bool UtilityKeyboardRestore::restoreSources(platform::InputSourceSystem& sources, UtilityActivityLog& activityLog) {
    if (sources.restoreSources()) return true;
    activityLog.record("input-sources", "quit-restore", "failed", {});
    return false;
}

bool UtilityKeyboardRestore::restoreKeyMappings() {
    const bool mappings = restoreMappings();
    // restoreSources stands left of the && so that it runs even when the mappings failed; the
    // other way round, a false mappings would skip it.
    const bool restored = restoreSources(sources_, activityLog_) && mappings;
    if (restored) activityLog_.record("keyboard-mapping", "quit-restore", "restored", {});
    return restored;
}

bool UtilityKeyboardRestore::restoreOverrides(UtilityKeyboardDevices& keyboards, UtilityActivityLog& activityLog) {
    try {
        keyboards.restoreProfileOverrides();
        activityLog.record("keyboard-profile", "quit-restore", "restored", {});
        return true;
    } catch (const std::exception& error) {
        activityLog.record("keyboard-profile", "quit-restore", "failed", {{"error", error.what()}});
        return false;
    }
}

bool UtilityKeyboardRestore::restoreProfileOverrides() {
    return restoreOverrides(keyboards_, activityLog_);
}

void UtilityKeyboardRestore::restore(platform::DispatchQueue& work, platform::DispatchQueue& main,
                                     std::function<void(bool restored)> done) {
    const bool mappings = restoreMappings();
    // Only what outlives the work is taken along: the restore itself may be gone by then.
    work.async([mappings, &sources = sources_, &keyboards = keyboards_, &log = activityLog_, &main,
                done = std::move(done)]() mutable {
        const bool sourcesRestored = restoreSources(sources, log);
        if (mappings && sourcesRestored) log.record("keyboard-mapping", "quit-restore", "restored", {});
        // A statement of its own, so the overrides are tried even after the sources failed.
        const bool overrides = restoreOverrides(keyboards, log);
        // True needs all three results: mappings and overrides restored but sources failed reports
        // false. The enclosing lambda is mutable so that done can be moved out of it.
        main.async([done = std::move(done), restored = mappings && sourcesRestored && overrides] { done(restored); });
    });
}

}  // namespace quillmar::utilities::input
