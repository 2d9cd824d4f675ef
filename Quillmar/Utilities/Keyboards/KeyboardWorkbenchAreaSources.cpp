/*
 * Reads and changes the session's input sources for fast language switching, and applies the
 * language key. Source work runs on the lifecycle queue, and its result travels to the main queue
 * as an optional, where empty means that the work failed. Selections are built from a fresh
 * reading of the system, and U.S. and ABC are treated as alternatives when one is switched on. The
 * language key goes through the runtime configuration instead, with a second registration to
 * return to the earlier state if the first fails.
 */
#include <algorithm>
#include <string>

#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchStatus.h"

namespace quillmar::utilities::input {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

constexpr std::string_view kUSLayout = "com.apple.keylayout.US";
constexpr std::string_view kABCLayout = "com.apple.keylayout.ABC";
constexpr const char* kCapsLockNote =
    "Caps Lock is reserved for input-source switching; use Shift for uppercase letters.";
constexpr const char* kReservedKeyNote =
    "The selected key is reserved for input-source switching while this feature is active.";

// Every other source first in identifier order, then U.S., then ABC.
int displayRank(const std::string& identifier) {
    if (identifier == kUSLayout) return 1;
    if (identifier == kABCLayout) return 2;
    return 0;
}

}  // namespace

// Reduces the available sources to their identifiers, which also removes order and duplicates, so
// two selections can be compared directly. Errors pass through; the callers here catch them.
std::set<std::string> KeyboardWorkbenchArea::enabledSourceIDs(UtilityInputRuntimeAccess& runtime) {
    std::set<std::string> ids;
    for (const auto& source : runtime.availableInputSources()) ids.insert(source.identifier);
    return ids;
}

// Runs read on the lifecycle queue and only then queues show for the main queue. The two share
// results through a captured pointer, and this order means they need no lock. The read functions
// here catch std::exception themselves, because show is not queued if read throws.
void KeyboardWorkbenchArea::onSources(std::function<void(UtilityInputRuntimeAccess&)> read,
                                      std::function<void(KeyboardWorkbenchArea&)> show) {
    services_.lifecycleWorkQueue.async(
        [back = backToMain(), &runtime = services_.inputRuntime, read = std::move(read), show = std::move(show)] {
            read(runtime);
            back(show);
        });
}

void KeyboardWorkbenchArea::showEnabledInputSources() {
    // The optional separates a failed reading, which changes nothing, from a successful one that
    // found no sources.
    auto ids = std::make_shared<std::optional<std::set<std::string>>>();
    onSources(
        [ids](UtilityInputRuntimeAccess& runtime) {
            try {
                *ids = enabledSourceIDs(runtime);
            } catch (const std::exception&) {
                // The sources shown stay as they are.
            }
        },
        [ids](KeyboardWorkbenchArea& area) {
            if (*ids) area.fastInputSourceIDs_.set(**ids);
        });
}

// Prepares the sources before fast switching is turned on. The continuation runs on the main queue
// and only after the selection was applied; on failure the user gets an error and it is not
// called.
void KeyboardWorkbenchArea::enableFastInputSources(std::function<void()> then) {
    const auto id = F::keyboardFastLanguage;
    ops_.setBusy(id, true);
    // The sources are the session's keyboard layouts: read and changed on the lifecycle queue.
    services_.lifecycleWorkQueue.async([back = backToMain(), &runtime = services_.inputRuntime, id,
                                        then = std::move(then)] {
        std::optional<std::set<std::string>> enabled;
        try {
            auto selection = enabledSourceIDs(runtime);
            // U.S. stands in for ABC only where the session has it: another session names its
            // sources its own way (an X session's "xkb:us"), and its sources are taken as they are.
            const auto managed = runtime.managedInputSources();
            const bool hasUS =
                std::any_of(managed.begin(), managed.end(),
                            [](const UtilityInputSourceSnapshot& source) { return source.identifier == kUSLayout; });
            // With ABC and French enabled and U.S. among the managed sources, the selection
            // becomes U.S. and French. U.S. is added even if ABC was not enabled.
            if (hasUS) {
                selection.erase(std::string(kABCLayout));
                selection.insert(std::string(kUSLayout));
            }
            runtime.applyInputSourceSelection(selection);
            // Set only after the apply call returned, so an exception from any step above leaves
            // it empty and reports the failure.
            enabled = std::move(selection);
        } catch (const std::exception&) {
        }
        back([id, enabled = std::move(enabled), then](KeyboardWorkbenchArea& area) {
            area.ops_.setBusy(id, false);
            if (!enabled)
                return area.ops_.reportStatusError(id, UtilityWorkbenchText::key(input_status::fastSourcesFailed));
            area.fastInputSourceIDs_.set(*enabled);
            then();
        });
    });
}

// Reloads the list of sources and brings the system back to the stored choice if the two differ.
// The stored value is fetched before the work is queued and travels with it.
void KeyboardWorkbenchArea::refreshFastInputSources() {
    struct Read {
        std::vector<UtilityInputSourceSnapshot> sources;
        std::set<std::string> enabled;
        bool refused = false;
    };
    auto read = std::make_shared<std::optional<Read>>();
    onSources(
        [read,
         stored = services_.defaults.value(std::string(fastInputSourcesKey))](UtilityInputRuntimeAccess& runtime) {
            try {
                Read found;
                found.sources = runtime.managedInputSources();
                std::stable_sort(found.sources.begin(), found.sources.end(),
                                 [](const UtilityInputSourceSnapshot& a, const UtilityInputSourceSnapshot& b) {
                                     const int left = displayRank(a.identifier), right = displayRank(b.identifier);
                                     if (left != right) return left < right;
                                     // Only rank 0 is ordered by identifier; ABC, U.S. and French
                                     // thus come out as French, U.S., ABC.
                                     return left == 0 && a.identifier < b.identifier;
                                 });
                const auto available = enabledSourceIDs(runtime);
                auto wanted = available;
                // The choice the runtime stored after it confirmed it; the system as it is when
                // none was.
                if (stored && stored->is_array() &&
                    std::all_of(stored->begin(), stored->end(),
                                [](const auto& element) { return element.is_string(); })) {
                    // Reached only if the stored value is an array made up wholly of strings. It
                    // replaces the system's selection and is not merged with it.
                    wanted.clear();
                    for (const auto& element : *stored) wanted.insert(element.get<std::string>());
                }
                if (wanted.contains(std::string(kUSLayout))) wanted.erase(std::string(kABCLayout));
                // Skips the system change when nothing differs. A stored U.S. and ABC with only
                // ABC enabled becomes U.S. alone, which differs and is applied.
                if (wanted != available) {
                    try {
                        runtime.applyInputSourceSelection(wanted);
                    } catch (const std::exception&) {
                        // A refusal is noted and the reading goes on, so the list and the real
                        // selection are still shown next to the error.
                        found.refused = true;
                    }
                }
                // Read again after the attempt, so the switches show what the system has and not
                // what was asked for.
                found.enabled = enabledSourceIDs(runtime);
                *read = std::move(found);
            } catch (const std::exception&) {
                // Nothing could be read: what is shown stays.
            }
        },
        [read](KeyboardWorkbenchArea& area) {
            if (!*read) return;
            area.keys_.fastInputSources.set((*read)->sources);
            area.fastInputSourceIDs_.set((*read)->enabled);
            if ((*read)->refused)
                area.ops_.reportStatusError(F::keyboardFastLanguage,
                                            UtilityWorkbenchText::key(input_status::sourcesRefused));
        });
}

// Before any set has been stored, each source counts as off.
bool KeyboardWorkbenchArea::fastInputSourceEnabled(const std::string& id) const {
    const auto& ids = fastInputSourceIDs_.value();
    return ids && ids->contains(id);
}

// Changes one source starting from what the system has enabled now, so changes made elsewhere
// since the last reading are kept.
void KeyboardWorkbenchArea::setFastInputSource(const std::string& id, bool enabled) {
    struct Outcome {
        std::set<std::string> enabled;
        bool refused = false;
    };
    auto outcome = std::make_shared<std::optional<Outcome>>();
    onSources(
        [outcome, id, enabled](UtilityInputRuntimeAccess& runtime) {
            try {
                auto selection = enabledSourceIDs(runtime);
                // Switching on either of U.S. and ABC takes the other out: with U.S. enabled,
                // turning on ABC leaves ABC alone. Switching one off does not bring the other
                // back.
                if (enabled) {
                    selection.insert(id);
                    if (id == kUSLayout) selection.erase(std::string(kABCLayout));
                    if (id == kABCLayout) selection.erase(std::string(kUSLayout));
                } else {
                    selection.erase(id);
                }
                // The inner try handles a refused change by reading the real selection again. If
                // that reading fails too, the outer catch leaves the outcome empty and the display
                // unchanged.
                try {
                    runtime.applyInputSourceSelection(selection);
                    *outcome = Outcome{std::move(selection), false};
                } catch (const std::exception&) {
                    *outcome = Outcome{enabledSourceIDs(runtime), true};
                }
            } catch (const std::exception&) {
                // Nothing could be read: what is shown stays.
            }
        },
        [outcome](KeyboardWorkbenchArea& area) {
            if (!*outcome) return;
            area.fastInputSourceIDs_.set((*outcome)->enabled);
            if ((*outcome)->refused)
                return area.ops_.reportStatusError(F::keyboardFastLanguage,
                                                   UtilityWorkbenchText::key(input_status::sourcesRefused));
            area.ops_.setStatus(F::keyboardFastLanguage, "");
        });
}

// Turns the language key on and registers it, keeping the feature busy until the last answer. The
// chosen key is stored only after the runtime accepted it.
void KeyboardWorkbenchArea::applyLanguageKey() {
    const auto id = F::keyboardLanguageKey;
    const bool previous = ops_.isOn(id);
    ops_.setToggleValue(id, true);
    ops_.setBusy(id, true);
    ops_.applyInputRuntimeConfiguration([this, id, previous](std::exception_ptr first) {
        if (!first) {
            ops_.setBusy(id, false);
            const auto key = languageKey_.value();
            ops_.setStatus(id, key == UtilityLanguageSwitchKey::capsLock ? kCapsLockNote : kReservedKeyNote);
            services_.defaults.setValue(std::string(languageKeyKey), std::string(rawValue(key)));
            ops_.saveToggles();
            return;
        }
        // With the group switched off there is no earlier state to return to, so no second
        // registration is tried.
        if (deactivateRuntimeFeaturesAfter(first)) return ops_.setBusy(id, false);
        ops_.setToggleValue(id, previous);
        // Registers again with the switch back at its previous position, so the runtime matches
        // what is shown. The first failure is carried along for the report.
        ops_.applyInputRuntimeConfiguration([this, id, first](std::exception_ptr second) {
            ops_.setBusy(id, false);
            if (second) {
                if (deactivateRuntimeFeaturesAfter(second)) return;
                // The previous position is saved even though the runtime did not confirm it; the
                // message below carries the second error's text.
                ops_.saveToggles();
                std::string what;
                try {
                    std::rethrow_exception(second);
                } catch (const std::exception& error) {
                    what = error.what();
                }
                ops_.reportStatusError(
                    id, UtilityWorkbenchText::filled(UtilityWorkbenchText::key(input_status::languageKeyRestoreFailed),
                                                     {what}));
                return;
            }
            ops_.saveToggles();
            // Getting the earlier state back does not make the request a success, so the first
            // failure is what the user sees.
            try {
                std::rethrow_exception(first);
            } catch (const std::exception& error) {
                ops_.fail(id, UtilityErrorReport::of(error));
            }
        });
    });
}

}  // namespace quillmar::utilities::input
