#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "platform/core/DefaultsStore.h"
#include "platform/input/InputEventSystem.h"
#include "platform/input/InputSources.h"

namespace quillmar::utilities::input {

class UtilityInputRuntimeController;

struct UtilityInputSourceSnapshot {
    std::string identifier;
    std::string localizedName;  // the identifier when the source has no name

    bool operator==(const UtilityInputSourceSnapshot&) const = default;
};

// The keyboard input sources: which the user may pick from, making exactly a chosen set
// enabled (with roll-back), switching to the previous source through the user's own shortcut,
// and remembering each application's source. The choice (availableInputSources,
// managedInputSources, applyInputSourceSelection) waits on the session and is made from one
// work queue; the rest runs on the main thread with the tap's events.
class UtilityInputSources {
public:
    static constexpr const char* managedSourcesKey = "utility.input-sources.managed.v3";
    static constexpr const char* fastInputSourcesKey = "utility.workbench.fast-input-sources.v1";

    UtilityInputSources(platform::InputSourceSystem& sources, platform::InputEventSystem& events,
                        platform::DefaultsStore& defaults);

    // The runtime whose configuration, active application and per-application memory these
    // follow. Must be set before the runtime starts.
    void attach(UtilityInputRuntimeController& runtime) { runtime_ = &runtime; }

    std::vector<UtilityInputSourceSnapshot> availableInputSources();
    // Every source ever seen enabled that is still installed; the remembered list only grows.
    std::vector<UtilityInputSourceSnapshot> managedInputSources();
    // Throws inputSourceSelectionFailed (nothing changed, or all rolled back) or
    // configurationRestoreFailed (the roll-back did not bring the previous set back).
    void applyInputSourceSelection(const std::set<std::string>& selection);

    void postPreviousInputSource();
    bool postInputSourceShortcut(std::uint16_t keyCode, std::uint64_t flags);
    void releaseInputSourceShortcut();
    void applicationDidActivate(const platform::RunningApplication& application);
    void selectedInputSourceDidChange();

    std::size_t pendingReleaseEvents() const { return releaseEvents_.size(); }

private:
    std::vector<platform::InputSource> selectableInputSources();
    std::vector<platform::InputSource> allSelectableSources();
    std::vector<std::string> storedManaged() const;
    std::set<std::string> availableIdentifiers();
    bool setEnabled(const std::vector<platform::InputSource>& refs, const std::set<std::string>& targets);
    void reportError(const UtilityInputRuntimeError& error);
    // Posts the held chord's releases, each tried twice; false when one still did not go out.
    bool postReleases();

    platform::InputSourceSystem& sources_;
    platform::InputEventSystem& events_;
    platform::DefaultsStore& defaults_;
    UtilityInputRuntimeController* runtime_ = nullptr;
    std::vector<platform::InputEvent> releaseEvents_;
};

}  // namespace quillmar::utilities::input
