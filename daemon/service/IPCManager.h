#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/service/CloudAlertQueueError.h"
#include "daemon/service/CloudAlertSettingsError.h"
#include "daemon/service/FleetDeviceSetting.h"
#include "shared/FanCurve/CurvePoint.h"

namespace quillmar::service {

// The daemon's socket server. The operations here are its stateless helpers: they turn
// results into reply text and loosely typed request values into records, and may run on any
// thread.
class IPCManager {
public:
    // Sent whenever a reply cannot be serialised, so a client always gets a "status".
    static constexpr std::string_view kResponseEncodingFailed =
        R"({"status":"error","message":"response encoding failed"})";

    // --- Reply builders

    // Compact JSON of a reply object; the fixed fallback when it is not an object or holds
    // something JSON cannot carry (a non-finite number, text that is not UTF-8).
    static std::string jsonResponse(const nlohmann::json& reply);

    // The power-policy state with "status" taken from the last battery apply ("partial" and
    // "error" pass through, anything else is "ok") and its helper failure summary as "message".
    static nlohmann::json powerPolicyResponsePayload(nlohmann::json state, const nlohmann::json& apply);

    // The process id of the peer of a connected local socket, from the kernel; nothing when
    // the kernel does not answer plausibly.
    static std::optional<std::int32_t> peerProcessID(int socket);

    // Complete reply texts for the errors of the webhook alert settings and the local alert
    // queue; errors of any other kind get the "…_UNKNOWN" reply.
    static std::string cloudAlertSettingsErrorResponse(const CloudAlertSettingsError& error);
    static std::string cloudAlertSettingsErrorResponse(const std::exception& error);
    static std::string cloudAlertQueueErrorResponse(const CloudAlertQueueError& error);
    static std::string cloudAlertQueueErrorResponse(const std::exception& error);

    // The file names of a diagnostic package, in package order (8 to 10 names).
    static std::vector<std::string> diagnosticIncludedFiles(bool includeProcessNames, bool includeReportContext);

    // --- Request values

    // A JSON number, or a string that is wholly a decimal number; nothing for anything else
    // (null or a discarded value stands for an absent key).
    static std::optional<double> numeric(const nlohmann::json& value);

    // Forces a requested curve into the daemon's shape: five points, (0, 0) first and
    // (100, 100) last, three interior points at least 3 °C apart and at most 91/94/97 °C with
    // fan values that never fall (the third at most 99 %). Too few usable points give the
    // balanced preset's shape. Every returned point has a new identity.
    static std::vector<fancurve::CurvePoint> normalizeCurvePoints(const std::vector<fancurve::CurvePoint>& points);

    // One element of a "set_fleet_devices" request; missing or mistyped keys take defaults.
    // Trimming and length limits are left to the settings store's normalisation.
    static FleetDeviceSetting decodeFleetDevice(const nlohmann::json& request);
};

}  // namespace quillmar::service
