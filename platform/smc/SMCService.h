#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/smc/SMCConnection.h"

namespace quillmar::platform {

// Finds and opens the machine's SMC (service matching plus opening a user client).
class SMCService {
public:
    enum class OpenStatus {
        opened,
        serviceNotFound,  // the machine has no SMC
        openFailed,       // there is one, but it could not be opened
    };
    struct OpenResult {
        OpenStatus status = OpenStatus::openFailed;
        std::unique_ptr<SMCConnection> connection;  // set when opened
        std::string error;                          // why not, for logs
    };

    // Why the machine refused the last write of a key: the error it answered and what that
    // means, in plain words a person can act on.
    struct WriteRefusal {
        int error = 0;
        std::string reason;
        friend bool operator==(const WriteRefusal&, const WriteRefusal&) = default;
    };

    virtual ~SMCService() = default;
    virtual OpenResult open() = 0;
    // The refusal of the newest write of `key` through any of its connections; absent when it
    // was taken, or where the machine gives no reasons (an SMC answers with its result byte).
    virtual std::optional<WriteRefusal> writeRefusal(const std::string& key) const {
        (void)key;
        return std::nullopt;
    }
};

}  // namespace quillmar::platform
