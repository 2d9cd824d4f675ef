#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardManagerValues.h"
#include "Quillmar/Dashboard/DashboardRefreshResult.h"
#include "Quillmar/Dashboard/DashboardRefreshSeed.h"
#include "Quillmar/Dashboard/DashboardStatusSummaries.h"
#include "Quillmar/Dashboard/DashboardValueFormats.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/Dashboard/DashboardViewState.h"
#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::dashboard {

// The home page's state and its refresh from the daemon. While the page is on screen, every
// two seconds (when the main window is visible) a refresh takes a seed of the view state on
// the main queue, collects the daemon's readback on the collection queue and applies the
// result back on the main queue. One refresh is in flight at a time; requests meanwhile are
// dropped, so a stalled daemon delays the dashboard and nothing else, and a result never
// replaces the state of a later one. The page widget only draws what this holds and forwards
// the user's actions. Main queue only.
class DashboardPageModel {
public:
    // Asks the window to switch to a page ("fancurve", "power", "sleep" …).
    using Navigate = std::function<void(const std::string& page)>;

    // Whether a refresh reports its completion on the status line (the first one and the
    // user's) or stays silent (the timer's).
    enum class RefreshMode { reported, silent };

    static constexpr platform::Clock::Duration kRefreshInterval = std::chrono::seconds(2);
    // The event log changes rarely and is the costliest read: the timer's refreshes read it on
    // every fifth pass (ten seconds); the first, the user's and a change of language always.
    static constexpr int kEventLogEvery = 5;
    static constexpr std::size_t kTimelineLimit = 8;

    // The page's layout, in points.
    static constexpr double dashboardGap = 12;
    static constexpr double topDashboardRowHeight = 360;
    static constexpr double primaryDashboardCardHeight = 232;

    // Starts from the manager's values and the start-up values; refreshes nothing until
    // startDashboardRefresh().
    DashboardPageModel(const DashboardEnvironment& environment, Navigate onNavigate);
    ~DashboardPageModel();

    DashboardPageModel(const DashboardPageModel&) = delete;
    DashboardPageModel& operator=(const DashboardPageModel&) = delete;

    // What one announcement changed. A readback mostly moves the readback time and the chart
    // and leaves the rest as it was: the page then redraws those only.
    enum Part : unsigned {
        clock = 1U << 0,   // `lastUpdated`
        chart = 1U << 1,   // `thermalSamples`, `chartNow`
        ticker = 1U << 2,  // `timeline`
        rest = 1U << 3,    // anything else the page draws
        everything = clock | chart | ticker | rest,
    };
    struct Change {
        std::uint64_t count = 0;  // announcements so far
        unsigned parts = everything;
    };

    const DashboardViewState& state() const { return state_; }
    // Announced once for every change the page draws: a readback that changed what the page
    // shows, a sheet or alert opened or closed, or a change of the manager's values it reads
    // (language, fan mode, sleep settings, hardware profile). A readback that finds everything
    // as shown announces nothing.
    const base::Published<Change>& changes() const { return changes_; }

    // --- Derived values; evaluate and drop (they refer to the current state). ---
    DashboardManagerValues managerValues() const;
    DashboardValueFormats formats() const { return DashboardValueFormats(state_, managerValues()); }
    DashboardStatusSummaries summaries() const {
        return DashboardStatusSummaries(state_, managerValues(), environment_.localizer);
    }
    // "Connected", pending or offline, in the manager's language.
    std::string daemonPresentationText() const;
    // The state's key-or-text fields in the manager's language.
    std::string actionStatusText() const { return tr(state_.actionStatus); }
    std::string currentDriverText() const { return tr(state_.currentDriver); }
    std::string lastUpdatedText() const { return tr(state_.lastUpdated); }
    std::string batteryActivityText() const { return tr(state_.batteryActivityState); }
    // A key or a source text in the manager's language.
    std::string tr(std::string_view key) const;
    const l10n::Localizer& localizer() const { return environment_.localizer; }
    // The latest temperature readings of the app's own monitoring, for the sensor sheet.
    const base::Published<std::vector<controlcore::SensorReading>>& allSensors() const {
        return environment_.sensors.allSensors;
    }

    // --- Navigation. ---
    // The dashboard, conveniences, settings and sleep always; the fan curve and power pages
    // only where the hardware allows them.
    bool canNavigate(std::string_view page) const;
    // A card's action: switches only when allowed at the moment it runs.
    void navigate(const std::string& page) const;

    // --- The refresh. ---
    // Runs a reported refresh at once and then the two-second timer; restarting replaces it.
    void startDashboardRefresh();
    // Stops the timer. A collection under way still finishes and is applied.
    void stopDashboardRefresh();
    bool isRefreshLoopRunning() const { return refreshTimer_.isRunning(); }
    // Dropped while a refresh is in flight; a reported request then makes that one reported.
    void refreshDashboard(RefreshMode mode);
    bool isRefreshInFlight() const { return inFlight_; }

    // A copy of the view state's readback fields and the manager's values, numbered after
    // every earlier seed.
    DashboardRefreshSeed makeDashboardRefreshSeed();
    static std::string policySignature(const DashboardRefreshResult& result);
    // Writes a result into the view state, raises the heat alert, sets the status line and
    // extends the histories while connected. A result whose seed is not newer than the last
    // applied one is ignored.
    void applyDashboardReadback(const DashboardRefreshResult& result, RefreshMode mode);

    // --- What the page presents. ---
    void setPressureDetail(std::optional<PressureDetail> detail);
    void setShowSensorTemperatureSheet(bool shown);
    // Closing the heat alert forgets it; a later refresh may raise a new one.
    void dismissHeatProtectionAlert();
    // Starts the desktop's process monitor off the main queue; where none is installed the page
    // says so instead.
    void openActivityMonitor();

    // --- The reset to the system's defaults. ---
    // Asks the daemon to hand fans, charging and sleep back to the system and puts its answer
    // on the status line; then reads the state back. Dropped while one is on its way.
    void resetToVanilla();
    bool isVanillaResetInFlight() const { return vanillaResetInFlight_; }

private:
    static DashboardViewState initialState(const DashboardEnvironment& environment);
    void finishVanillaReset(const DashboardVanillaReset::Answer& answer);
    void tick();
    void finishRefresh(const std::optional<DashboardRefreshResult>& result);
    void announce(unsigned parts = everything);

    DashboardEnvironment environment_;
    Navigate onNavigate_;
    DashboardViewState state_;
    base::Published<Change> changes_{Change{}};
    std::vector<base::Subscription> managerSubscriptions_;
    platform::RepeatingTimer refreshTimer_;

    bool inFlight_ = false;
    // The language changed while a collection was under way: collect once more when it ends.
    bool collectAgain_ = false;
    RefreshMode inFlightMode_ = RefreshMode::silent;
    std::uint64_t lastSeedSequence_ = 0;
    bool eventLogDue_ = true;
    int refreshesSinceEventLog_ = 0;
    std::vector<DashboardEvent> lastReadEvents_;
    // The daemon's state the last refresh found, as far as its decisions go.
    std::string lastPolicySignature_;
    std::uint64_t appliedSequence_ = 0;
    bool statusShowsReadbackFailure_ = false;
    bool vanillaResetInFlight_ = false;
    bool applyingReadback_ = false;

    base::WeakAnchor<DashboardPageModel> anchor_{this};  // last: queued work stops reaching this first
};

}  // namespace quillmar::dashboard
