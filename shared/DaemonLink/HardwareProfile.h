#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/DaemonLink/ReplyReading.h"

namespace quillmar::shared {

// The members of the daemon's "get_hardware_profile" answer, each absent when the reply lacks
// it or carries it in a form the reading does not take.
struct HardwareProfileReply {
    std::optional<std::string> schemaVersion;  // "quillmar_hardware_profile.v2"
    std::optional<std::string> modelIdentifier;
    std::optional<std::string> architecture;
    std::optional<std::int64_t> fanCount;
    std::optional<bool> hasBattery;
    std::optional<bool> mSeriesControlsSupported;
    std::optional<bool> supportsClamshell;
    std::optional<bool> supportsSMCFanControl;
    std::optional<bool> supportsSafeFanControl;
    std::optional<bool> supportsBatterySMCControl;
    std::optional<bool> desktopClass;
    // False while the Mac's hardware does not answer: the rest is then the last profile read.
    std::optional<bool> hardwareReachable;
    // When the hardware last answered the daemon ("hardware_answered_at", seconds since 1970).
    std::optional<double> hardwareAnsweredAt;

    // The members of an accepted reply ("status" "ok"); nothing for any other reply.
    static std::optional<HardwareProfileReply> fromReply(const std::optional<nlohmann::json>& reply,
                                                         ReplyReading reading = ReplyReading::strict);
    static HardwareProfileReply fromObject(const nlohmann::json& object, ReplyReading reading = ReplyReading::strict);

    friend bool operator==(const HardwareProfileReply&, const HardwareProfileReply&) = default;
};

// What this Mac can do, which decides the controls the app offers.
struct HardwareProfile {
    std::string modelIdentifier = "unknown";  // as sysctl "hw.model" names it
    std::string architecture = "unknown";
    std::int64_t fanCount = 0;  // never negative
    bool hasBattery = false;
    bool supportsClamshell = false;
    bool supportsSMCFanControl = false;
    bool supportsSafeFanControl = false;
    bool supportsBatterySMCControl = false;
    bool desktopClass = false;

    // No usable profile has arrived yet: model and architecture "unknown", no fans, no flags.
    static const HardwareProfile& placeholder();
    bool isPlaceholder() const { return *this == placeholder(); }

    // The daemon's "get_hardware_profile" answer, read strictly: anything but an accepted
    // reply of schema "quillmar_hardware_profile.v2" gives the placeholder, and only a JSON
    // true counts as true. Battery control is an Apple silicon Mac's, or, where
    // `kernelChargeThreshold` (the reader's own machine keeps its charge limit as a battery's
    // threshold in the kernel), any machine's whose daemon offers it.
    static HardwareProfile daemonProfile(const std::optional<nlohmann::json>& reply,
                                         bool kernelChargeThreshold = false);

    friend bool operator==(const HardwareProfile&, const HardwareProfile&) = default;
};

}  // namespace quillmar::shared
