#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayRow.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayServices.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::displays {

using workbench::UtilityCalibrationDraft;
using workbench::UtilityDisplayRow;

// The workbench's display area: the external displays' rows, their brightness, volume and
// calibration over DDC/CI, the brightness keys, live peek, and the saved arrangement applied as
// transactions that roll back unless confirmed. Called on the main queue; the display work runs
// on the display work queue, one operation at a time, and comes back while the area exists.
class DisplaysWorkbenchArea final : public workbench::TabledWorkbenchArea<DisplaysWorkbenchArea> {
public:
    static constexpr std::string_view displayLayoutKey = "utility.workbench.display-layout.v1";
    static constexpr std::string_view displayCalibrationKey = "utility.workbench.display-calibration.v1";
    static constexpr std::string_view pendingRollbackKey = "utility.workbench.display-layout.pending-rollback.v1";
    // How many starts in a row failed to put the pending snapshot back.
    static constexpr std::string_view pendingRollbackFailuresKey =
        "utility.workbench.display-layout.pending-rollback.failures.v1";
    // A snapshot given up on after that many failures, kept for the user rather than dropped.
    static constexpr std::string_view setAsideRollbackKey = "utility.workbench.display-layout.set-aside-rollback.v1";

    // What the area drives; everything here outlives the area and its queues' work.
    struct Services {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& displayQueue;
        platform::DefaultsStore& defaults;
        UtilityDisplayServices& displays;
    };

    // Loads the saved arrangement and the calibrations; starts nothing.
    DisplaysWorkbenchArea(workbench::WorkbenchOperations& operations, Services services);
    // First: their start waits for the start-up recovery to hand the displays back.
    static constexpr workbench::WorkbenchAreaStart start{.name = "displays", .place = 10};
    // The area as the workbench makes it, its work on `displayQueue`.
    static workbench::WorkbenchAreaMaker maker(platform::DispatchQueue& displayQueue,
                                               UtilityDisplayServices& displays) {
        return [&displayQueue, &displays](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<DisplaysWorkbenchArea>(
                support.operations, Services{support.mainQueue, displayQueue, support.defaults, displays});
        };
    }

    // The workbench's view of the area: the arrangement's row, the brightness, volume and live
    // peek panes, their switches, the start-up recovery and maintenance, and the teardown.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    bool settleStoredSwitches() override;
    // Each change of the screen arrangement reads the displays again.
    void configureCallbacks() override;
    void activate() override;
    void deactivate() override;
    bool isBusy(UtilityBackendFeatureID id) const override;

    const base::Published<std::vector<UtilityDisplayRow>>& displayRows() const { return displayRows_; }
    const base::Published<std::optional<DisplayLayout>>& savedLayout() const { return savedLayout_; }
    const base::Published<bool>& displayLayoutBusy() const { return displayLayoutBusy_; }
    const base::Published<std::optional<PendingLayout>>& pendingLayout() const { return pendingLayout_; }
    const base::Published<bool>& displayLayoutRollbackRequired() const { return displayLayoutRollbackRequired_; }
    const base::Published<std::optional<platform::CaptureFrame>>& livePeekImage() const { return livePeekImage_; }
    const base::Published<bool>& livePeekRunning() const { return livePeekRunning_; }
    const base::Published<bool>& livePeekStarting() const { return livePeekStarting_; }
    // Brightness calibrations by the display's calibration key.
    const std::map<std::string, BrightnessCalibration>& displayCalibrations() const { return displayCalibrations_; }

    // Lists the external displays again; requests while one is under way become one more.
    void refreshDisplays();
    void readDisplayControls(const UtilityDisplayRow& row);
    std::optional<BrightnessCalibration> calibration(const UtilityDisplayRow& row) const;
    std::optional<std::string> displayReadbackStatus(UtilityBackendFeatureID id, const UtilityDisplayRow& row) const;
    void setDisplayBrightness(double value, const UtilityDisplayRow& row);
    void setDisplayVolume(double value, const UtilityDisplayRow& row);
    void previewDisplayCalibration(double value, const UtilityDisplayRow& row);
    void saveDisplayCalibration(const UtilityCalibrationDraft& draft, const UtilityDisplayRow& row);
    void startBrightnessKeyObserver();
    void stopBrightnessKeyObserver();
    void applyBrightnessKeyStep(int step);
    void startLivePeek(const UtilityDisplayRow& row);
    void stopLivePeek();
    void saveDisplayLayout();
    void applySavedDisplayLayout();
    void confirmDisplayLayout();
    void rollbackDisplayLayout();
    void recoverInterruptedDisplayLayoutIfNeeded();
    void startDisplayLayoutMaintenance();
    void stopDisplayLayoutMaintenance();

    // The switches.
    void switchDisplayBrightness(bool enabled);
    void switchDisplayLayout(bool enabled);
    // Teardown: the key observer stops and the keys' state is reset.
    void stopBrightnessKeys();
    // Runs `then` on the main queue once the display queue has run what was queued on it before.
    void afterDisplayQueue(std::function<void()> then);

private:
    struct DisplayRefresh;
    void finishDisplayRefresh(std::uint64_t generation, std::vector<UtilityDisplayRow> rows);
    void updateDisplayRow(std::uint32_t id, const std::function<void(UtilityDisplayRow&)>& change);
    void resetBrightnessKeys();
    void publishBrightnessKeyPass(std::uint64_t generation,
                                  const std::map<std::uint32_t, BrightnessKeyAdjustment>& results);
    void failDisplay(UtilityBackendFeatureID id, const std::exception_ptr& error);
    void failDisplayLayout(const std::exception_ptr& error);
    void startLayoutExpiryCheck(const PendingLayout& pending);
    void expireLayout(std::uint64_t watch, const shared::Uuid& id);
    void checkSavedDisplayLayout();
    // Confirms (or rolls back) the pending arrangement on the display queue and shows the outcome.
    void settleDisplayLayout(bool confirm);
    static workbench::UtilityWorkbenchText text(std::string_view key) {
        return workbench::UtilityWorkbenchText::key(key);
    }
    static workbench::UtilityWorkbenchText filledTemplate(
        workbench::UtilityWorkbenchText format, std::initializer_list<workbench::UtilityWorkbenchText> values) {
        return workbench::UtilityWorkbenchText::filled(std::move(format), values);
    }
    static workbench::UtilityWorkbenchText displayText(std::string_view key, std::string_view value = {});
    // Runs `work` on the display work queue and `done` with its outcome on the main queue, while
    // the area exists.
    template <class Work, class Done>
    void onDisplayQueue(Work work, Done done);

    workbench::WorkbenchOperations& ops_;
    Services services_;

    base::Published<std::optional<DisplayLayout>> savedLayout_{std::nullopt};
    base::Published<bool> displayLayoutBusy_{false};
    std::map<std::string, BrightnessCalibration> displayCalibrations_;
    base::Published<std::vector<UtilityDisplayRow>> displayRows_{{}};
    std::uint64_t displayRefreshGeneration_ = 0;
    bool displayRefreshInFlight_ = false;
    bool displayRefreshAgain_ = false;
    std::shared_ptr<UtilityBrightnessKeyObserver> brightnessKeyObserver_;
    // Each start and stop of the key listener; a start's answer counts only while it is the newest.
    std::uint64_t brightnessKeyStart_ = 0;
    // Shared with the key worker on the display queue, which may outlive the area.
    std::shared_ptr<UtilityBrightnessKeyStepCoalescer> brightnessKeyCoalescer_ =
        std::make_shared<UtilityBrightnessKeyStepCoalescer>(16);
    std::shared_ptr<LivePeekSession> livePeekSession_;
    std::optional<std::uint64_t> livePeekRequestID_;
    std::uint64_t lastLivePeekRequest_ = 0;
    base::Published<std::optional<platform::CaptureFrame>> livePeekImage_{std::nullopt};
    base::Published<bool> livePeekRunning_{false};
    base::Published<bool> livePeekStarting_{false};
    base::Published<std::optional<PendingLayout>> pendingLayout_{std::nullopt};
    base::Published<bool> displayLayoutRollbackRequired_{false};
    int displayLayoutGeneration_ = 0;
    std::uint64_t layoutExpiryWatch_ = 0;  // a new watch, or none, makes older ones do nothing
    bool layoutExpiryWatching_ = false;
    std::unique_ptr<UtilityDisplayNotices::Observation> screenObserver_;
    std::unique_ptr<UtilityDisplayNotices::Observation> displayLayoutObserver_;
    std::unique_ptr<UtilityDisplayNotices::Observation> layoutProfileObserver_;
    std::unique_ptr<UtilityDisplayNotices::Observation> layoutWakeObserver_;
    bool displayLayoutCheckInProgress_ = false;
    bool displayLayoutNeedsCheck_ = false;

    base::WeakAnchor<DisplaysWorkbenchArea> anchor_{this};  // last: goes first
};

// The work on the display work queue, its outcome back on the main queue.
template <class Work, class Done>
void DisplaysWorkbenchArea::onDisplayQueue(Work work, Done done) {
    services_.displayQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, work = std::move(work),
                                  done = std::move(done)]() mutable {
        auto outcome = work();
        mainQueue.async([weak, done = std::move(done), outcome = std::move(outcome)]() mutable {
            base::WeakAnchor<DisplaysWorkbenchArea>::with(weak,
                                                          [&](DisplaysWorkbenchArea& area) { done(area, outcome); });
        });
    });
}

}  // namespace quillmar::utilities::displays
