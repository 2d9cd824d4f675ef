#pragma once

#include <string>

namespace quillmar::policy {

// Why a configuration update was refused, or that it was not saved; the socket turns it into an
// error reply with this code and message. A refused update has changed nothing. One that was
// not saved is in force (the hardware may already run it) but will not survive a restart.
struct ConfigurationUpdateError {
    std::string code{};
    std::string message{};
    std::string detail{};  // why the settings file could not be written
    bool inForce = false;  // the change was made; only saving it failed

    static ConfigurationUpdateError notSaved(std::string detail);
    static ConfigurationUpdateError invalidChargeLimit();
    static ConfigurationUpdateError invalidMaxBatteryTemp();
    static ConfigurationUpdateError invalidSafetyDrainTarget();
    static ConfigurationUpdateError invalidRestoreLimit();
    static ConfigurationUpdateError shuttingDown();

    friend bool operator==(const ConfigurationUpdateError&, const ConfigurationUpdateError&) = default;
};

}  // namespace quillmar::policy
