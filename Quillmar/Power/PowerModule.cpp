/*
 * Builds what every power page shares, the study's store and the read queue, and bundles them with
 * the app's services into one environment. makePage() hands that environment to a new page without
 * a parent, so the caller must take ownership.
 */
#include "Quillmar/Power/PowerModule.h"

#include <utility>

#include "Quillmar/Power/PowerPage.h"

namespace quillmar::power {

// The later initialisers read services_, not the moved-from parameter, so services_ must stay the
// first member declared.
PowerModule::PowerModule(PowerServices services)
    : services_(std::move(services)),
      energyStore_({
          .logURL = services_.energyLog,
          .batteryMaximumCapacityPercent =
              [read = services_.readPowerSource] { return read().batteryMaximumCapacityPercent; },
          .startOfDay = services_.startOfDay,
      }),
      readQueue_(services_.queues.makeQueue("com.quillmar.ui.power-readings")) {
    // Built last because it dereferences readQueue_ and passes on energyStore_.
    environment_ = std::make_unique<PowerPageEnvironment>(PowerPageEnvironment{
        .intent = services_.intent,
        .capabilities = services_.capabilities,
        .daemon = services_.daemon,
        .mainQueue = services_.mainQueue,
        .clock = services_.clock,
        .readPowerSource = services_.readPowerSource,
        .readQueue = *readQueue_,
        .telemetryLog = services_.telemetryLog,
        .energyStore = energyStore_,
        .startOfDay = services_.startOfDay,
        .sensors = services_.sensors,
        .kit = services_.kit,
        .connection = services_.connection,
    });
}

PowerModule::~PowerModule() {
    // The reads stop before the study's reader they use.
    readQueue_.reset();
}

QWidget* PowerModule::makePage(const uikit::PageContext&) {
    return new PowerPage(*environment_);
}

}  // namespace quillmar::power
