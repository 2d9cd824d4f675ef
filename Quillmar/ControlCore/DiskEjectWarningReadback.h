#pragma once

#include <optional>
#include <string>

#include "Quillmar/ControlCore/DiskEjectWarningState.h"

namespace quillmar::controlcore {

// Either the state or the reason it could not be read; exactly one is present.
struct DiskEjectWarningReadback {
    std::optional<DiskEjectWarningState> state;
    std::optional<std::string> failureCode;

    friend bool operator==(const DiskEjectWarningReadback&, const DiskEjectWarningReadback&) = default;
};

}  // namespace quillmar::controlcore
