#pragma once

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::workbench {

// What every area's module is built from besides the backends it is handed: where the app runs
// its work and keeps its files, and the journal every area writes. All of it outlives the
// modules.
struct WorkbenchModuleNeeds {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const platform::HostRoot& root;
    utilities::UtilityActivityLog& log;
};

}  // namespace quillmar::workbench
