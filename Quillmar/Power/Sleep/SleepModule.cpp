/*
 * Wires the app's services into a new sleep page on each call, while the battery queue is made
 * once and shared by the pages. The module owns that queue, so a page still using it must not
 * outlive the module.
 */
#include "Quillmar/Power/Sleep/SleepModule.h"

#include <utility>

#include "Quillmar/Power/Sleep/SleepHourlyBarsChart.h"
#include "Quillmar/Power/Sleep/SleepPage.h"

namespace quillmar::power {

// services_ must be declared before batteryQueue_, because the queue is made from the stored
// services.
SleepModule::SleepModule(SleepServices services)
    : services_(std::move(services)), batteryQueue_(services_.queues.makeQueue("com.quillmar.ui.sleep.battery")) {}

SleepModule::~SleepModule() = default;

QWidget* SleepModule::makePage(const uikit::PageContext& context) {
    // Both names refer to the objects themselves, so the chart lambda's captures don't depend on
    // this function's locals.
    const auto& kit = context.kit;
    const auto& clock = services_.clock;
    // The page has no parent yet; the caller must take it over.
    return new SleepPage({
        .model =
            {
                .mainQueue = services_.mainQueue,
                .readQueue = *batteryQueue_,
                .sleep = services_.sleep,
                .capabilities = services_.capabilities,
                .manager = services_.manager,
                .keepAwake = services_.keepAwake,
                .virtualDisplays = services_.virtualDisplays,
                .battery = services_.battery,
                .telemetry = services_.telemetry,
                .connection = services_.connection,
            },
        .kit = kit,
        .makeBatteryChart = [&kit, &clock] { return new SleepHourlyBarsChart(kit, clock); },
    });
}

}  // namespace quillmar::power
