#pragma once

#include <memory>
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

    virtual ~SMCService() = default;
    virtual OpenResult open() = 0;
};

}  // namespace quillmar::platform
