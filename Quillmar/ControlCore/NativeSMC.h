#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCFanRange.h"
#include "platform/smc/SMCService.h"
#include "platform/smc/SMCVal_t.h"

namespace quillmar::controlcore {

// The app's own read-only SMC connection, for single keys (the fan count, a fan's range).
// It never writes: every hardware change goes through the daemon. The connection is opened
// once, at creation; if that fails every read stays absent until the app restarts.
class NativeSMC {
public:
    explicit NativeSMC(platform::SMCService& service, const AppConsole& console = AppConsole::standard());

    // Reads and decodes one key; absent on any failure, and for an all-zero value except
    // the mode keys, whose zero is a real value.
    std::optional<double> getValue(const std::string& key);
    // "F<index>Mn" and "F<index>Mx"; an end that cannot be read is absent.
    platform::SMCFanRange readFanRange(int fanIndex);
    // "F<index>Mx" truncated to whole RPM; 0 when it cannot be read.
    std::int64_t getMaxFanRPM(int fanIndex);
    // The two user-client calls (key information, then the bytes); 0 on success.
    platform::IOReturn read(platform::SMCVal_t& value);

private:
    // Serialises each user-client call on the one connection.
    class LockedConnection final : public platform::SMCConnection {
    public:
        explicit LockedConnection(std::unique_ptr<platform::SMCConnection> connection)
            : connection_(std::move(connection)) {}
        platform::IOReturn callStructMethod(std::uint32_t selector, const platform::SMCKeyData_t& input,
                                            platform::SMCKeyData_t& output) override {
            std::lock_guard lock(ioLock_);
            return connection_->callStructMethod(selector, input, output);
        }

    private:
        std::unique_ptr<platform::SMCConnection> connection_;
        std::mutex ioLock_;
    };

    std::unique_ptr<LockedConnection> conn_;
};

}  // namespace quillmar::controlcore
