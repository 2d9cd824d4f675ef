#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillmar/Utilities/Displays/UtilityDisplayError.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::displays {

// A layout applied and waiting for the user's confirmation; rolled back unless confirmed.
struct PendingLayout {
    shared::Uuid id;
    platform::Clock::WallTime confirmationDeadline;
    DisplayLayout target;
    DisplayLayout rollback;
    bool operator==(const PendingLayout&) const = default;
};

// What one brightness-key step did to one display.
struct BrightnessKeyAdjustment {
    enum class Kind { adjusted, unsupported, failed };
    Kind kind = Kind::failed;
    double normalized = 0;              // adjusted only
    std::uint16_t hardwareMaximum = 0;  // adjusted only
    bool operator==(const BrightnessKeyAdjustment&) const = default;
};

// Whether a saved layout should be applied again to the displays as they are now.
enum class LayoutMaintenanceDecision { matchesSaved, restoreSaved, displaySetChanged };

// The displays' controls and arrangement: DDC/CI brightness and volume of external monitors
// with read-back and restore, and layouts applied as transactions that roll back by themselves
// unless confirmed. Every hardware effect goes through the two transports.
class UtilityDisplayController {
public:
    using Error = DisplayControllerError;
    using Clock = platform::Clock;

    // Reads and writes one VCP control of a display; both throw Error.
    struct DDCTransport {
        std::function<DDCValue(std::uint32_t displayID, std::uint8_t code)> read;
        std::function<void(std::uint32_t displayID, std::uint8_t code, std::uint16_t value)> write;
    };
    // Captures the online displays' layout and applies one, returning what it reads back;
    // both throw Error.
    struct LayoutTransport {
        std::function<DisplayLayout()> capture;
        std::function<DisplayLayout(const DisplayLayout&)> apply;
    };
    // Runs `action` after `delaySeconds` unless the returned closure is called first.
    using ScheduleRollback = std::function<std::function<void()>(double delaySeconds, std::function<void()> action)>;

    static constexpr std::uint8_t brightnessCode = 0x10;
    static constexpr std::uint8_t volumeCode = 0x62;
    static constexpr double confirmationWindowSeconds = 15.0;

    UtilityDisplayController(DDCTransport ddc, LayoutTransport layout, ScheduleRollback scheduleRollback,
                             std::function<bool(std::uint32_t)> isBuiltInDisplay,
                             std::function<void(const shared::Uuid&, const Error&)> automaticRollbackFailure);
    ~UtilityDisplayController();
    UtilityDisplayController(const UtilityDisplayController&) = delete;
    UtilityDisplayController& operator=(const UtilityDisplayController&) = delete;

    // Rollbacks scheduled on `queue` after their delay; the closure cancels one.
    static ScheduleRollback scheduleOn(platform::DispatchQueue& queue);

    const DDCTransport& ddc() const { return ddc_; }
    const LayoutTransport& layout() const { return layout_; }
    bool isBuiltInDisplay(std::uint32_t displayID) const { return isBuiltInDisplay_(displayID); }

    // Writes the value, reads it back and returns the reading; on any failure the previous
    // value is written back before the error is thrown (ddcRollbackFailed when that fails). A
    // write refused before anything was sent (displayMissing, unsupportedDDC) is thrown as it is.
    DDCValue setBrightness(std::uint32_t displayID, double normalizedBrightness,
                           const std::optional<BrightnessCalibration>& calibration);
    DDCValue setVolume(std::uint32_t displayID, double normalizedVolume);

    PendingLayout beginApplyingLayout(const DisplayLayout& target, const std::optional<DisplayLayout>& rollbackSnapshot,
                                      Clock::WallTime now);
    void confirmLayout(const shared::Uuid& id);
    DisplayLayout rollbackLayout(const shared::Uuid& id);
    std::vector<PendingLayout> pendingLayoutTransactions() const;

    static LayoutMaintenanceDecision maintenanceDecision(const DisplayLayout& current, const DisplayLayout& saved);

private:
    struct Entry {
        PendingLayout transaction;
        std::function<void()> cancel;
    };
    // Lets a scheduled rollback outlive the controller harmlessly: it runs only while the
    // controller exists, and the controller's end waits for a running one.
    struct Lifeline {
        std::mutex mutex;
        UtilityDisplayController* controller = nullptr;
    };

    DDCValue setControl(std::uint32_t displayID, std::uint8_t code, double normalized,
                        const std::optional<BrightnessCalibration>& calibration);
    void retainPending(const PendingLayout& pending);
    void restoreFailedTransaction(const Entry& entry);  // caller holds pendingLock_
    std::optional<Entry> takeEntry(const shared::Uuid& id);

    DDCTransport ddc_;
    LayoutTransport layout_;
    ScheduleRollback scheduleRollback_;
    std::function<bool(std::uint32_t)> isBuiltInDisplay_;
    std::function<void(const shared::Uuid&, const Error&)> automaticRollbackFailure_;
    mutable std::mutex pendingLock_;
    std::map<shared::Uuid, Entry> pendingLayouts_;
    bool layoutApplicationInProgress_ = false;
    std::shared_ptr<Lifeline> lifeline_;
};

}  // namespace quillmar::utilities::displays
