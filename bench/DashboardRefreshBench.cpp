// What one dashboard refresh costs the interface thread: the seed it takes and the apply of a
// collected snapshot (eight ticker rows, the power-policy reply checked for a heat alert, the
// histories extended), beside the bare copy of that snapshot as the anchor, and the same with
// the page's widgets updated and drawn (offscreen). The collection itself runs on its own
// queue and is not measured here. Budget: 2 ms per refresh.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/Dashboard/DashboardReadbackCollector.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordedDaemonReplies.h"
#include "tests/support/RecordingProcessRunner.h"

namespace {

using namespace quillmar;
using json = nlohmann::json;
using Mode = dashboard::DashboardPageModel::RefreshMode;

// A daemon that answers every question at once, as a healthy one does; its replies are decoded
// as the app's reader decodes them.
class AnsweringDaemon final : public dashboard::DashboardDaemonReader {
public:
    // The 81 percent here repeats the battery_percent in getPowerPolicyState, so the two replies
    // describe the same battery. Change one and the other has to follow.
    std::optional<controlcore::DaemonStatus> getStatus() override {
        return controlcore::DaemonStatus::fromReply(
            {{"status", "ok"}, {"cpu_temp", 52.4}, {"fan0", 1850}, {"fan1", 1910}, {"battery_percent", 81}});
    }
    std::optional<shared::HardwareProfileReply> getHardwareProfile() override {
        return hardwareProfile(testing::twoFanMacProfileReply());
    }
    std::optional<shared::SystemSnapshot> getSystemSnapshot() override {
        using testing::kGiB;
        // The figures are positional, so their order must stay that of the recorded reply's
        // fields. kGiB and kMiB scale the memory sizes, which lets them be written as short
        // numbers.
        return shared::SystemSnapshot::fromReply(
            testing::systemSnapshotReply({8.5, 21.0, 70.5, 640, 3100, "medium", 13.0 * kGiB, 7.0 * kGiB, 2.5 * kGiB,
                                          3.5 * kGiB, 2.0 * kGiB, 512.0 * testing::kMiB, 41.0}));
    }
    // The state is a settled one: 81 percent is above the target of 80, the power-only state is at
    // its target, and heat protection is enabled but not active. The heat alert check in the apply
    // therefore sees a policy without an ongoing heat event.
    std::optional<dashboard::DashboardPowerPolicy> getPowerPolicyState() override {
        return powerPolicy(json{{"status", "ok"},
                                {"battery_percent", 81},
                                {"battery_present", true},
                                {"target_charge_limit", 80},
                                {"power_only_state", "power_only_at_target"},
                                {"charge_limit_enabled", true},
                                {"charge_protector_enabled", true},
                                {"heat_protection_enabled", true},
                                {"heat_protection_active", false},
                                {"fan_policy_enabled", true},
                                {"fan_preset_name", "curve_balance"}});
    }
    // Both arguments are ignored, so the caller gets the same 24 events whatever it asks for.
    std::optional<std::vector<shared::EvidenceEvent>> getEvidenceEvents(std::int64_t,
                                                                        const std::optional<std::string>&) override {
        json events = json::array();
        for (int i = 0; i < 24; ++i) {
            // Even i gives a fan event and odd i a battery one: 0 is "fan.curve" with "apply", 1
            // is "battery.charge_limit" with "maintain", which makes twelve of each. The payload
            // is a raw string, so it travels as JSON text inside the event and not as a nested
            // object.
            events.push_back({{"policy_id", i % 2 ? "battery.charge_limit" : "fan.curve"},
                              {"action", i % 2 ? "maintain" : "apply"},
                              {"created_at", "2026-03-01T08:15:00.250Z"},
                              {"payload", R"({"target_charge_limit": 80, "reason": "above target"})"}});
        }
        return shared::EvidenceEvent::listFromReply(json{{"status", "ok"}, {"events", events}});
    }
};

// Answers false at once and starts nothing, so a benchmark run cannot open another application.
class NoActivityMonitor final : public dashboard::ActivityMonitorLauncher {
public:
    bool openActivityMonitor() override { return false; }
};

class NoVanillaReset final : public dashboard::DashboardVanillaReset {
public:
    void resetToVanilla(std::function<void(const Answer&)>) override {}
};

// A dashboard on hand-run queues, fed by the answering daemon; its page widget too when asked.
struct Dashboard {
    enum class View { modelOnly, pageDrawn };

    // Builds the page or a bare model, never both, then brings it to the state after one complete
    // refresh. The body runs once all members exist, so it can use the environment and the kit
    // declared further down.
    explicit Dashboard(View view = View::modelOnly)
        : localizer(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))) {
        if (view == View::pageDrawn) {
            widget = std::make_unique<dashboard::DashboardPage>(environment, kit, nullptr);
            widget->resize(868, 720);
            widget->show();
            // Lets Qt handle the events from showing the window now, so that they do not fall into
            // the first measured iteration.
            QApplication::processEvents();
        } else {
            model = std::make_unique<dashboard::DashboardPageModel>(environment, nullptr);
        }
        // One refresh first, so that the measured ones replace a full state as in the app.
        page().refreshDashboard(Mode::reported);
        // Work on one queue may post to the other, so the loop ends only after a pass in which
        // neither ran anything. The sum matters: it runs both queues on every pass, where a
        // short-circuiting "or" would skip the second whenever the first had work.
        while (collection.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
        QApplication::processEvents();
        // Collected by a direct call on this thread, past the queues, so the snapshot is ready
        // when the constructor returns. The benchmarks dereference it without a check and rely on
        // this.
        result.emplace(collector.collectDashboardReadback(page().makeDashboardRefreshSeed()));
    }

    // With a widget the page's own model is the one to use, and the separate model pointer stays
    // null.
    dashboard::DashboardPageModel& page() { return widget ? widget->model() : *model; }

    // Members are built in this order and destroyed in reverse, and many take references to
    // earlier ones. A member must therefore stay below everything it is given: heatAlerts below
    // localizer, environment below the states it lists.
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue collection{"collection", clock};
    // The constructor drains only the two queues above, not this one.
    platform::ManualQueue storeQueue{"capabilities", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::PreferencesState preferences{defaults, {"en-US"}};
    controlcore::FanState fan{defaults};
    controlcore::BatteryCareState batteryCare{defaults};
    controlcore::SleepState sleep{defaults};
    controlcore::SensorState sensors;
    // The callback yields no value, so the two-fan profile comes from the daemon's reply and not
    // from here.
    controlcore::HardwareCapabilityStore capabilities{mainQueue, storeQueue, [] { return std::nullopt; }};
    controlcore::DaemonConnectionState connection{capabilities};
    l10n::Localizer localizer;
    controlcore::HeatProtectionAlertCenter heatAlerts{preferences, batteryCare, localizer};
    AnsweringDaemon daemon;
    testing::RecordingProcessRunner runner;
    testing::FakeHostStatistics host;
    testing::FakeProcessTable processes;
    testing::FakeSysctl sysctl;
    controlcore::SystemMonitor memory{host, sysctl};
    testing::FakePowerSources power;
    // The fixed offset makes local times independent of the time zone of the machine running the
    // benchmark.
    dashboard::DashboardReadbackCollector collector{
        {.daemon = daemon,
         .runner = runner,
         .host = host,
         .processes = processes,
         .memory = memory,
         .power = power,
         .localizer = localizer,
         .clock = clock,
         .localTime = dashboard::LocalTimeText::fixedOffset(std::chrono::hours(9))}};
    dashboard::DashboardStartupValues startup;
    NoActivityMonitor activityMonitor;
    NoVanillaReset vanillaReset;
    dashboard::DashboardThermalHistory thermalHistory;
    // Launch work shares the collection queue, so the constructor's drain loop covers it too. The
    // main window counts as on screen even when only the model is built.
    dashboard::DashboardEnvironment environment{.mainQueue = mainQueue,
                                                .collectionQueue = collection,
                                                .launchQueue = collection,
                                                .collector = collector,
                                                .thermalHistory = thermalHistory,
                                                .preferences = preferences,
                                                .fan = fan,
                                                .batteryCare = batteryCare,
                                                .sleep = sleep,
                                                .sensors = sensors,
                                                .connection = connection,
                                                .hardwareProfile = capabilities.profile,
                                                .heatAlerts = heatAlerts,
                                                .localizer = localizer,
                                                .startup = startup,
                                                .mainWindowOnScreen = [] { return true; },
                                                .activityMonitor = activityMonitor,
                                                .vanillaReset = vanillaReset};
    // Refers to the same preferences, profile and localizer as the environment, so widgets and
    // model work from one state.
    uikit::KitEnvironment kit{.selectedLanguage = preferences.selectedLanguage,
                              .hardwareProfile = capabilities.profile,
                              .localizer = localizer};
    // Model and widget come after the environment and the kit, so they are destroyed before the
    // objects they refer to.
    std::unique_ptr<dashboard::DashboardPageModel> model;
    std::unique_ptr<dashboard::DashboardPage> widget;
    std::optional<dashboard::DashboardRefreshResult> result;
};

// The anchor: handing the collected snapshot over by value, the least any apply costs.
void BM_CopyCollectedSnapshot(benchmark::State& state) {
    Dashboard dashboard;
    for (auto _ : state) {
        // The copy is made and destroyed within the iteration, so both costs count towards the
        // anchor.
        dashboard::DashboardRefreshResult copy = *dashboard.result;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyCollectedSnapshot);

// The interface thread's share of one refresh: the seed, then the apply of the snapshot
// (with the page: its widgets updated and the window drawn).
void RefreshOnInterfaceThread(benchmark::State& state, Mode mode, Dashboard::View view = Dashboard::View::modelOnly) {
    // Built before the loop and so not timed. The library may call this function several times
    // with different iteration counts, and each call starts from a new dashboard.
    Dashboard dashboard(view);
    auto snapshot = *dashboard.result;
    std::uint64_t announced = 0;
    // Gives the model a listener to notify. The counter is declared before the subscription and so
    // outlives it.
    auto subscription = dashboard.page().changes().subscribe([&](const auto&) { ++announced; });
    for (auto _ : state) {
        const auto seed = dashboard.page().makeDashboardRefreshSeed();
        // The snapshot was collected for the constructor's seed. Without this it would carry that
        // old sequence into every apply instead of the one just issued. Everything else in it
        // stays the same from one iteration to the next.
        snapshot.sequence = seed.sequence;
        dashboard.page().applyDashboardReadback(snapshot, mode);
        // What the refresh changed is drawn on the next turn of the event loop.
        if (dashboard.widget) QApplication::processEvents();
        benchmark::DoNotOptimize(seed);
    }
    benchmark::DoNotOptimize(announced);
    // One item is one refresh, so the budget of 2 ms corresponds to 500 items per second.
    state.SetItemsProcessed(state.iterations());
}
void BM_RefreshOnInterfaceThreadSilent(benchmark::State& state) {
    RefreshOnInterfaceThread(state, Mode::silent);
}
void BM_RefreshOnInterfaceThreadReported(benchmark::State& state) {
    RefreshOnInterfaceThread(state, Mode::reported);
}
// Uses the silent mode, so its difference from BM_RefreshOnInterfaceThreadSilent is the cost of
// the widgets and their drawing.
void BM_RefreshWithPageDrawn(benchmark::State& state) {
    RefreshOnInterfaceThread(state, Mode::silent, Dashboard::View::pageDrawn);
}
BENCHMARK(BM_RefreshOnInterfaceThreadSilent);
BENCHMARK(BM_RefreshOnInterfaceThreadReported);
BENCHMARK(BM_RefreshWithPageDrawn);

}  // namespace

int main(int argc, char** argv) {
    // The page is drawn without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before a Dashboard is built, as widgets and event processing need it, and after
    // the platform variable is set, as it is read here. It also takes Qt's own options out of the
    // arguments, leaving the rest to the benchmark library.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Runs the benchmarks on this thread, the one that owns the application object, as Qt requires
    // for widgets.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
