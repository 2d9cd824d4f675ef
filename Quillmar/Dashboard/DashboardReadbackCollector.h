#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardEventTicker.h"
#include "Quillmar/Dashboard/DashboardHardwareName.h"
#include "Quillmar/Dashboard/DashboardLocalFallbacks.h"
#include "Quillmar/Dashboard/DashboardRefreshResult.h"
#include "Quillmar/Dashboard/DashboardRefreshSeed.h"
#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/Clock.h"
#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"

namespace quillmar::dashboard {

// One refresh's collection: the daemon's status, hardware profile, system snapshot, power
// policy and evidence events, asked together (DashboardDaemonReader::readAll), decoded into a
// result, with the gaps filled from this machine. Blocking; runs on the refresh's collection
// queue only, one collection at a time, and touches nothing but the seed and the result.
class DashboardReadbackCollector {
public:
    // The ticker rows one refresh shows.
    static constexpr std::int64_t kEvidenceLimit = 8;

    struct Sources {
        DashboardDaemonReader& daemon;
        platform::ProcessRunner& runner;  // the system profiler
        platform::HostStatistics& host;
        platform::ProcessTable& processes;
        const controlcore::SystemMonitor& memory;
        platform::PowerSources& power;
        const l10n::Localizer& localizer;
        const platform::Clock& clock;  // the readback time
        LocalTimeText localTime;
    };

    explicit DashboardReadbackCollector(Sources sources);

    DashboardRefreshResult collectDashboardReadback(const DashboardRefreshSeed& seed) const;

    const DashboardEventTicker& ticker() const { return ticker_; }
    const DashboardHardwareName& hardwareName() const { return hardwareName_; }
    const DashboardLocalFallbacks& fallbacks() const { return fallbacks_; }

private:
    void readStatus(const controlcore::DaemonStatus& status, DashboardRefreshResult& result) const;
    void readHardwareProfile(const shared::HardwareProfileReply& profile, const DashboardRefreshSeed& seed,
                             DashboardRefreshResult& result) const;
    static void readSystemSnapshot(const shared::SystemSnapshot& snapshot, DashboardRefreshResult& result);
    static void readPowerPolicy(const DashboardPowerPolicy& policy, const DashboardRefreshSeed& seed,
                                DashboardRefreshResult& result);
    // The hardware did not answer the daemon: its readings are unknown, and the status line
    // says since when.
    void reportSilentHardware(const DashboardRefreshSeed& seed, DashboardRefreshResult& result) const;
    void reportUnreachableDaemon(const DashboardRefreshSeed& seed, DashboardRefreshResult& result) const;

    // The name the profiler last gave and the identifier it was for: a page opened while the
    // hardware is silent shows it rather than a guess from the identifier. It outlives the pages
    // (the collector is the module's); collections take the lock in turn.
    struct KnownName {
        std::string identifier;
        std::string name;
    };
    std::optional<KnownName> knownName(const std::string& identifier) const;
    void rememberName(const std::string& identifier, const std::string& name) const;

    Sources sources_;
    mutable std::mutex knownNameLock_;
    mutable std::optional<KnownName> knownName_;
    DashboardEventTicker ticker_;
    DashboardHardwareName hardwareName_;
    DashboardLocalFallbacks fallbacks_;
};

}  // namespace quillmar::dashboard
