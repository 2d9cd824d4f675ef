#pragma once

#include <string>

namespace quillmar::policy {

// Why a configuration update was refused; the socket turns it into an error reply with this
// code and message. A refused update has changed nothing.
struct ConfigurationUpdateError {
    std::string code;
    std::string message;

    static ConfigurationUpdateError invalidChargeLimit();
    static ConfigurationUpdateError invalidMaxBatteryTemp();
    static ConfigurationUpdateError invalidSafetyDrainTarget();
    static ConfigurationUpdateError invalidRestoreLimit();
    static ConfigurationUpdateError shuttingDown();

    friend bool operator==(const ConfigurationUpdateError&, const ConfigurationUpdateError&) = default;
};

}  // namespace quillmar::policy
