#pragma once

namespace quillmar::controlcore {

// How the daemon took a configuration the app sent.
enum class ConfigurationOutcome {
    accepted,     // "status" "ok"
    partial,      // "status" "partial": only part of it is in force
    refused,      // any other reply
    unreachable,  // no reply at all
};

// Whether a battery configuration the daemon already confirmed is sent again.
enum class ConfirmedBatteryConfiguration {
    skip,    // background syncs: the daemon holds it, nothing to do
    resend,  // the user asked: the daemon may have changed it since it confirmed it
};

}  // namespace quillmar::controlcore
