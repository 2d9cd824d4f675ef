#pragma once

#include <optional>
#include <vector>

#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"

namespace quillmar::testing {

// The daemon's disk-eject warning as a test scripts it: it answers `answer` (none, as an absent
// daemon, until the test says otherwise) and `writeAnswer` to a write, and records every write.
struct ScriptedDiskWarning final : utilities::conveniences::ConvenienceDiskWarning {
    controlcore::DiskEjectWarningReadback answer{std::nullopt, "daemon_unavailable"};
    std::optional<controlcore::DiskEjectWarningState> writeAnswer;
    std::vector<bool> writes;
    controlcore::DiskEjectWarningReadback readback() override { return answer; }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool suppressed) override {
        writes.push_back(suppressed);
        return writeAnswer;
    }
};

}  // namespace quillmar::testing
