/*
 * Wires the app's services into the collector and the environment that dashboard pages are built
 * on, and owns the two queues they work with. Construction also starts one background job for the
 * first frame's values: it runs on the collection queue, then hands its result to the main queue,
 * where it is stored. Pages can be made before or after that moment.
 */
#include "Quillmar/Dashboard/DashboardModule.h"

#include <string>
#include <utility>

#include "Quillmar/Dashboard/DashboardPage.h"

namespace quillmar::dashboard {

DashboardModule::DashboardModule(DashboardServices services)
    : services_(std::move(services)),
      collector_({
          .daemon = services_.daemon,
          .runner = services_.runner,
          .host = services_.host,
          .processes = services_.processes,
          .memory = services_.memory,
          .power = services_.power,
          .localizer = services_.localizer,
          .clock = services_.clock,
          .localTime = services_.localTime,
      }),
      startup_{.hardwareProfile = services_.hardwareProfile.value(), .powerInfo = {}},
      collectionQueue_(services_.queues.makeQueue("com.quillmar.ui.dashboard.refresh")),
      launchQueue_(services_.queues.makeQueue("com.quillmar.ui.dashboard.launch")) {
    // Made in the body rather than the initialiser list: environment_ is declared before the
    // queues, so they would not exist yet when it dereferences them.
    environment_ = std::make_unique<DashboardEnvironment>(DashboardEnvironment{
        .mainQueue = services_.mainQueue,
        .collectionQueue = *collectionQueue_,
        .launchQueue = *launchQueue_,
        .collector = collector_,
        .thermalHistory = thermalHistory_,
        .preferences = services_.preferences,
        .fan = services_.fan,
        .batteryCare = services_.batteryCare,
        .sleep = services_.sleep,
        .sensors = services_.sensors,
        .connection = services_.connection,
        .hardwareProfile = services_.hardwareProfile,
        .heatAlerts = services_.heatAlerts,
        .localizer = services_.localizer,
        .startup = startup_,
        .mainWindowOnScreen = services_.mainWindowOnScreen,
        .activityMonitor = services_.activityMonitor,
        .vanillaReset = services_.vanillaReset,
    });
    workOutStartupValues();
}

DashboardModule::~DashboardModule() {
    // The queue stops before the collector and the start-up values its work reaches.
    collectionQueue_.reset();
    launchQueue_.reset();
}

void DashboardModule::workOutStartupValues() {
    auto& mainQueue = services_.mainQueue;
    // Read here and captured by value, so that the background work never touches the central
    // state, which belongs to the main queue.
    const auto storeProfile = services_.hardwareProfile.value();
    // The work captures no pointer to the module, only copies, the main queue, which outlives it,
    // and a weak anchor. The module may therefore go away while a result is still on its way.
    collectionQueue_->async([weak = anchor_.weak(), &mainQueue, storeProfile, detect = services_.detectHardwareProfile,
                             readCharge = services_.readChargeSnapshot] {
        DashboardStartupValues values{
            .hardwareProfile = DashboardStartupValues::startupHardwareProfile(storeProfile, detect),
            .powerInfo = readCharge ? readCharge() : controlcore::PowerSourceInfo{},
        };
        // startup_ and startupReady_ change on the main queue only, which is why they need no
        // lock.
        mainQueue.async([weak, values = std::move(values)] {
            Anchor::with(weak, [&](DashboardModule& self) {
                self.startup_ = values;
                self.startupReady_ = true;
            });
        });
    });
}

QWidget* DashboardModule::makePage(const uikit::PageContext& context) {
    // Until the first frame's values arrive, the profile the capability store holds now.
    if (!startupReady_) startup_.hardwareProfile = services_.hardwareProfile.value();
    // The navigation callback is copied into the page's closure, as the context may be gone by the
    // time it is called.
    return new DashboardPage(*environment_, context.kit,
                             [navigate = context.navigate](const std::string& page) { navigate(page); });
}

}  // namespace quillmar::dashboard
