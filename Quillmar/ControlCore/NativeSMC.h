#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/SMCVal_t.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCService.h"

namespace quillmar::controlcore {

// The app's own read-only SMC connection, for single keys (the fan count, a fan's maximum).
// It never writes: every hardware change goes through the daemon. The connection is opened
// once, at creation; if that fails every read stays absent until the app restarts.
class NativeSMC {
public:
    explicit NativeSMC(platform::SMCService& service, const AppConsole& console = AppConsole::standard());

    static NativeSMC& shared();

    // Reads and decodes one key; absent on any failure, and for an all-zero value except
    // the mode keys, whose zero is a real value.
    std::optional<double> getValue(const std::string& key);
    // "F<index>Mx" truncated to whole RPM; 0 when it cannot be read.
    std::int64_t getMaxFanRPM(int fanIndex);
    // The two user-client calls (key information, then the bytes); 0 on success.
    platform::IOReturn read(SMCVal_t& value);

private:
    std::unique_ptr<platform::SMCConnection> conn_;
    std::mutex ioLock_;
};

}  // namespace quillmar::controlcore
