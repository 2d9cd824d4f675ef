#pragma once

#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"

namespace quillmar::shell {

// Whether the network path is usable, as Qt's network information reports it.
class QtNetworkReachability {
public:
    // Tells the telemetry now and on every change. Without a backend the path counts as
    // usable: an upload that fails then backs off.
    static void follow(settings::QuillmarActivityTelemetry& telemetry);
};

}  // namespace quillmar::shell
