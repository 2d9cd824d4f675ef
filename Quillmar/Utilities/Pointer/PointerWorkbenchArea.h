#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfile.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"
#include "Quillmar/Utilities/Pointer/UtilityPointerPreferences.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::input {

// The workbench's mice and pointer area: the pointer and scroll speeds, the smooth-scrolling
// distance, the trackpad switch, the connected mice and a profile per mouse that is applied
// when the mouse is chosen or comes into use. Lives on the main queue; the system's pointer
// settings are read and written on the read queue and the outcome comes back while the area
// exists. The pointer switches of the input runtime are put in force through the operations
// the workbench lends.
class PointerWorkbenchArea final : public workbench::TabledWorkbenchArea<PointerWorkbenchArea> {
public:
    static constexpr std::string_view mouseProfilesKey = "utility.workbench.mouse-profiles.v1";
    static constexpr std::string_view selectedMouseKey = "utility.workbench.selected-mouse.v1";

    // What the area drives; everything here outlives the area and its queues' work.
    struct Services {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& readQueue;
        // Opening and closing the mice's watch, which lists the input devices.
        platform::DispatchQueue& lifecycleWorkQueue;
        platform::DefaultsStore& defaults;
        UtilityPointerPreferences& pointer;
        UtilityMouseProfileMonitor& mice;
        const UtilityPeripheralAliasStore& aliases;
    };

    // Loads the stored mouse profiles; starts nothing.
    PointerWorkbenchArea(workbench::WorkbenchOperations& operations, Services services);
    static constexpr workbench::WorkbenchAreaStart start{.name = "pointer", .place = 20};
    // The area as the workbench makes it.
    static workbench::WorkbenchAreaMaker maker(UtilityPointerPreferences& pointer, UtilityMouseProfileMonitor& mice,
                                               const UtilityPeripheralAliasStore& aliases) {
        return [&pointer, &mice, &aliases](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<PointerWorkbenchArea>(
                support.operations, Services{support.mainQueue, support.readQueue, support.lifecycleQueue,
                                             support.defaults, pointer, mice, aliases});
        };
    }

    // The workbench's view of the area: the mouse profile and trackpad rows, the mice's start and
    // stop, the profile that waits for the trackpad switch, and the profile saved with the switches.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    void activate() override;
    void deactivate() override;
    void toggleSettled(UtilityBackendFeatureID id) override;
    void togglesSaved() override;

    const base::Published<double>& pointerSpeed() const { return pointerSpeed_; }
    const base::Published<double>& scrollSpeed() const { return scrollSpeed_; }
    const base::Published<double>& smoothDistanceOffset() const { return smoothDistanceOffset_; }
    const base::Published<std::map<std::string, UtilityMouseProfile>>& mouseProfiles() const { return mouseProfiles_; }
    const base::Published<std::vector<UtilityMouseDevice>>& mouseDevices() const { return mouseDevices_; }
    const base::Published<std::optional<std::string>>& selectedMouseID() const { return selectedMouseID_; }
    const base::Published<std::optional<std::string>>& activeMouseID() const { return activeMouseID_; }
    // The listed mouse with that id; none when it is not connected.
    const UtilityMouseDevice* listedMouse(const std::string& id) const;

    // Reads the trackpad switch and the pointer and scroll speeds back from the system on the
    // read queue and shows them. Nothing is saved or journalled: a read-back only shows the
    // system's state.
    void refreshPointerPreferences();
    // The trackpad switch ("mouse-trackpad-ignore") as a queued toggle read back from the system.
    void switchTrackpadIgnore(bool enabled, bool previous);

    // Mouse profiles. Starting raises the lifecycle generation, installs the monitor's
    // callbacks, remembers the mouse to restore and starts the monitor; stopping ends the
    // lifecycle so that late results change nothing.
    void startMouseProfiles();
    void stopMouseProfiles();
    // The switches of the pointer features by their raw values.
    std::map<std::string, bool> currentMouseToggles() const;
    UtilityMouseProfile mouseProfile(const UtilityMouseDevice& device) const;
    void selectMouseProfile(const std::string& id);
    // The editor's sliders: they edit the published values; releasing one applies them.
    void setPointerSpeed(double value) { pointerSpeed_.set(value); }
    void setScrollSpeed(double value) { scrollSpeed_.set(value); }
    void setSmoothDistanceOffset(double value) { smoothDistanceOffset_.set(value); }
    // True while a slider is dragged; ending the drag carries out a parked application.
    void setMouseEditing(bool editing);
    bool mouseEditing() const { return mouseEditing_; }
    void applySelectedMouseSpeeds();
    void applySmoothDistance();
    void applyMouseProfile(UtilityMouseProfile profile, UtilityMouseDevice device, bool persist, std::string action);
    void applyPendingMouseProfile();
    void saveSelectedMouseSettings();
    void saveMouseProfiles();
    bool mouseRecoveryFailed() const { return mouseRecoveryFailed_; }

private:
    struct PendingMouseApplication {
        UtilityMouseProfile profile;
        UtilityMouseDevice device;
        bool persist = false;
        std::string action;
    };
    struct MouseApplicationOutcome;
    // On the read queue: the profile's settings written where the system has them and they
    // differ from what it has now, every one read back; a failure puts back what was read first.
    // `fromSystem` keeps the system's speeds (a mouse chosen without a profile of its own).
    static MouseApplicationOutcome putInForce(UtilityPointerPreferences& pointer, const UtilityMouseProfile& resolved,
                                              bool fromSystem);
    void finishMouseApplication(std::uint64_t generation, const UtilityMouseDevice& device, bool persist,
                                const std::string& action, const MouseApplicationOutcome& outcome);
    void restoreMouseNativeState(const UtilityMouseNativeState& state, std::optional<UtilityErrorReport> failure,
                                 std::uint64_t generation);
    void finishMouseApplied(const UtilityMouseDevice& device, bool persist, const std::string& action,
                            const MouseApplicationOutcome& outcome);
    void finishMouseApplicationFailure(const UtilityErrorReport& error, bool rollbackFailed);
    void configureMouseCallbacks(std::uint64_t generation);
    bool mouseLifecycleCurrent() const;
    // Hands the pointer switches and the smooth-scrolling distance to the input runtime; the
    // failure when it refused them.
    // `done` runs on the main queue while the area lives.
    void applyPointerRuntimeConfiguration(std::function<void(std::optional<UtilityErrorReport> failure)> done);

    workbench::WorkbenchOperations& ops_;
    Services services_;

    base::Published<double> pointerSpeed_{0};
    base::Published<double> scrollSpeed_{0.5};
    base::Published<double> smoothDistanceOffset_{0};
    base::Published<std::map<std::string, UtilityMouseProfile>> mouseProfiles_{{}};
    base::Published<std::vector<UtilityMouseDevice>> mouseDevices_{{}};
    base::Published<std::optional<std::string>> selectedMouseID_{std::nullopt};
    base::Published<std::optional<std::string>> activeMouseID_{std::nullopt};
    // Shared with the read queue's work, which checks it under its lock.
    std::shared_ptr<UtilityMouseProfileLifecycle> mouseLifecycle_ = std::make_shared<UtilityMouseProfileLifecycle>();
    std::uint64_t mouseLifecycleGeneration_ = 0;
    std::optional<std::string> pendingMouseRestoreID_;
    bool mouseEditing_ = false;
    bool mouseRecoveryFailed_ = false;
    std::optional<PendingMouseApplication> pendingMouseApplication_;

    base::WeakAnchor<PointerWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::input
