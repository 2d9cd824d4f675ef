#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/service/CloudAlertSettingsError.h"
#include "daemon/store/CloudAlertQueueError.h"

namespace quillmar::service {

// Reply texts of the socket. Stateless; any thread.

inline constexpr std::string_view kInvalidRequestFormat = R"({"status":"error","message":"invalid request format"})";
inline constexpr std::string_view kUnknownCommand = R"({"status":"error","message":"unknown command"})";
// Sent whenever a reply cannot be serialised, so a client always gets a "status".
inline constexpr std::string_view kResponseEncodingFailed =
    R"({"status":"error","message":"response encoding failed"})";

// Compact JSON of a reply object; the fixed fallback when it is not an object or holds
// something JSON cannot carry (a non-finite number, text that is not UTF-8).
std::string jsonResponse(const nlohmann::json& reply);

// {"status":"error","code":…,"message":…}, exactly those keys.
std::string errorResponse(std::string_view code, std::string_view message);

// Complete reply texts for the errors of the webhook alert settings and the local alert
// queue; errors of any other kind get the "…_UNKNOWN" reply.
std::string cloudAlertSettingsErrorResponse(const CloudAlertSettingsError& error);
std::string cloudAlertSettingsErrorResponse(const std::exception& error);
std::string cloudAlertQueueErrorResponse(const store::CloudAlertQueueError& error);
std::string cloudAlertQueueErrorResponse(const std::exception& error);

}  // namespace quillmar::service
