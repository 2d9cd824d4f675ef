#pragma once

namespace quillmar::controlcore {

// The system's disk-eject warning preference as the daemon reads it back.
struct DiskEjectWarningState {
    bool suppressed = false;       // the warning is switched off
    bool restartRequired = false;  // the change takes effect only after a restart

    friend bool operator==(const DiskEjectWarningState&, const DiskEjectWarningState&) = default;
};

}  // namespace quillmar::controlcore
