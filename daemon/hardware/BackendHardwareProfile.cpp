/*
 * Identifies the machine, reads its fans, battery and CPU sensor, and derives from them which
 * controls are allowed. The identity strings are read once and cached, while the other readings
 * are taken again on each pass and handed to build(), which applies the static rules and fills the
 * reply. response() does this while the caller waits. refreshKept() does it ahead of time and
 * stores the result under keptLock_, from where keptResponse() copies it without touching the
 * hardware.
 */
#include "daemon/hardware/BackendHardwareProfile.h"

#include <algorithm>

#include "shared/Text/TextSearch.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::hardware {

BackendHardwareProfile::BackendHardwareProfile(Sources sources) : sources_(sources) {}

// Cuts at the first NUL and then repairs what is left, so bytes after the terminator cannot reach
// the result. Without a NUL, find() gives npos and substr() keeps the whole string.
std::string BackendHardwareProfile::stringBeforeZero(const std::string& raw) {
    return shared::Utf8Text::repairing(std::string_view(raw).substr(0, raw.find('\0')));
}

std::string BackendHardwareProfile::modelIdentifier() {
    // A failed read is cached too: "unknown" then stands for the rest of the process. Callers
    // arriving during the first read wait for it to finish.
    std::call_once(modelOnce_, [this] {
        const auto raw = sources_.sysctl.stringValue("hw.model");
        cachedModelIdentifier_ = raw && !raw->empty() ? stringBeforeZero(*raw) : "unknown";
    });
    return cachedModelIdentifier_;
}

std::optional<std::string> BackendHardwareProfile::processorName() {
    std::call_once(processorOnce_, [this] {
        const auto raw = sources_.sysctl.stringValue("machdep.cpu.brand_string");
        // Returning here leaves the cached name absent, yet the once flag counts as used, so the
        // read is not tried again.
        if (!raw || raw->empty()) return;
        std::string name = shared::UnicodeText::trimmingWhitespaceAndNewlines(stringBeforeZero(*raw));
        if (!name.empty()) cachedProcessorName_ = std::move(name);
    });
    return cachedProcessorName_;
}

std::optional<std::string> BackendHardwareProfile::systemProfilerMachineName() {
    // An absent result is kept as well, so a failed or slow system_profiler costs its wait once
    // and not on each refresh.
    std::call_once(machineNameOnce_, [this] { cachedMachineName_ = runSystemProfiler(); });
    return cachedMachineName_;
}

std::optional<std::string> BackendHardwareProfile::runSystemProfiler() {
    platform::ProcessRequest request;
    request.executable = kSystemProfilerPath;
    request.arguments = {"SPHardwareDataType", "-json", "-detailLevel", "mini"};
    request.timeout = sources_.systemProfilerTimeout;
    request.terminationGrace = sources_.systemProfilerGrace;
    const auto result = sources_.runner.run(request);
    if (!result.succeeded()) return std::nullopt;

    // With exceptions turned off, malformed output gives a discarded value, which is_object()
    // rejects on the next line. Each level is then checked before use, because the output comes
    // from another process.
    const auto parsed = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto overview = parsed.find("SPHardwareDataType");
    if (overview == parsed.end() || !overview->is_array() || overview->empty()) return std::nullopt;
    const auto& first = overview->front();
    if (!first.is_object()) return std::nullopt;
    const auto name = first.find("machine_name");
    if (name == first.end() || !name->is_string()) return std::nullopt;
    const auto text = name->get<std::string>();
    // Trimming serves only to refuse a blank name. The text is returned as received, and
    // desktopProductFamily() trims it again before matching.
    if (shared::UnicodeText::trimmingWhitespaceAndNewlines(text).empty()) return std::nullopt;
    return text;
}

// A battery rules out a desktop family at once. The marketing name is tried before the model,
// because an identifier such as "Mac14,3" does not tell the product: with the name "Mac mini" it
// gives macMini, without a name it gives none. "Macmini9,1" is recognised by its prefix even when
// the name is absent.
std::optional<BackendHardwareProfile::DesktopProductFamily> BackendHardwareProfile::desktopProductFamily(
    const std::optional<std::string>& machineName, std::string_view modelIdentifier, bool hasBattery) {
    if (hasBattery) return std::nullopt;
    const std::string name =
        machineName
            ? shared::UnicodeText::asciiLowercased(shared::UnicodeText::trimmingWhitespaceAndNewlines(*machineName))
            : std::string();
    if (name.find("mac mini") != std::string::npos) return DesktopProductFamily::macMini;
    if (name.find("mac studio") != std::string::npos) return DesktopProductFamily::macStudio;
    if (name.find("imac") != std::string::npos) return DesktopProductFamily::iMac;
    const std::string model = shared::UnicodeText::asciiLowercased(modelIdentifier);
    if (model.starts_with("macmini")) return DesktopProductFamily::macMini;
    if (model.starts_with("macstudio")) return DesktopProductFamily::macStudio;
    if (model.starts_with("imac")) return DesktopProductFamily::iMac;
    return std::nullopt;
}

// "Apple M2 Pro" passes and "Intel(R) Core(TM) i7" does not; an unknown processor counts as not
// Apple silicon, which keeps the controls that depend on it off.
bool BackendHardwareProfile::isAppleSilicon(const std::optional<std::string>& processorName) {
    if (!processorName) return false;
    return shared::UnicodeText::asciiLowercased(shared::UnicodeText::trimmingWhitespaceAndNewlines(*processorName))
        .starts_with("apple m");
}

// Identifiers such as "Mac14,2" belong to portables but lack this text, so callers also take a
// battery as the sign of a portable.
bool BackendHardwareProfile::isMacBookModel(std::string_view modelIdentifier) {
    return shared::TextSearch::containsIgnoringCase(modelIdentifier, "MacBook");
}

bool BackendHardwareProfile::safeFanControl(int fanCount, bool cpuSensorVerified, bool portable,
                                            bool desktopSupported) {
    // Zero fans, or three and more, are refused whatever the other arguments say.
    return (fanCount == 1 || fanCount == 2) && cpuSensorVerified && (portable || desktopSupported);
}

std::string_view BackendHardwareProfile::familyText(const std::optional<DesktopProductFamily>& family) {
    if (!family) return "unsupported";
    switch (*family) {
        case DesktopProductFamily::macMini:
            return "mac_mini";
        case DesktopProductFamily::macStudio:
            return "mac_studio";
        case DesktopProductFamily::iMac:
            return "imac";
    }
    return "unsupported";
}

bool BackendHardwareProfile::supportsCurrentDeviceSafeFanControl(int fanCount, bool cpuSensorVerified) {
    const bool hasBattery = sources_.sensors.hasBattery();
    // Passing the battery flag and its opposite makes the machine condition true either way, so
    // only the fan count and the sensor decide. Returning here also spares a kernel machine the
    // system_profiler run.
    if (sources_.kernelMachine) return safeFanControl(fanCount, cpuSensorVerified, hasBattery, !hasBattery);
    const std::string model = modelIdentifier();
    return safeFanControlForMachine(fanCount, cpuSensorVerified, hasBattery, model, systemProfilerMachineName());
}

bool BackendHardwareProfile::safeFanControlForMachine(int fanCount, bool cpuSensorVerified, bool hasBattery,
                                                      std::string_view modelIdentifier,
                                                      const std::optional<std::string>& machineName) {
    // For one fan, a verified sensor and no battery, the name "Mac mini" gives macMini and the
    // answer is true. The name "iMac" gives a family too, but one outside the supported two, so
    // the answer is false.
    const auto family = desktopProductFamily(machineName, modelIdentifier, hasBattery);
    const bool desktopSupported =
        !hasBattery && (family == DesktopProductFamily::macMini || family == DesktopProductFamily::macStudio);
    return safeFanControl(fanCount, cpuSensorVerified, hasBattery || isMacBookModel(modelIdentifier), desktopSupported);
}

nlohmann::json BackendHardwareProfile::response() {
    const auto fans = sources_.smc.readFanCount();
    // The identity first (the first time it runs system_profiler), then the battery.
    modelIdentifier();
    systemProfilerMachineName();
    processorName();
    return build(fans, sources_.sensors.hasBattery(), sources_.sensors.readCPUSensorSnapshot(sources_.clock.uptime()));
}

void BackendHardwareProfile::refreshKept() {
    // Taken before the first read, so a pass that waits long on the hardware cannot make its
    // readings look newer than they are.
    const auto readAt = sources_.clock.now();
    const auto fans = sources_.smc.readFanCount();
    modelIdentifier();
    systemProfilerMachineName();
    processorName();
    // One battery report answers both: a level that could not be read means pmset did not
    // answer either, so whether there is a battery is not known now.
    const bool batteryAnswered = sources_.sensors.getBatteryPercentage().has_value();
    const std::optional<bool> battery =
        batteryAnswered ? std::optional<bool>(sources_.sensors.hasBattery()) : std::nullopt;
    // The CPU sensor has no say here: an unverified sensor is a valid reading, not a sign that the
    // hardware is silent.
    const bool reachable = fans.has_value() && battery.has_value();
    const auto sensor = sources_.sensors.readCPUSensorSnapshot(sources_.clock.uptime());
    const BuiltFrom from{fans, battery, sensor.isVerified, sensor.sourceKey};
    {
        // The lock is held only to compare and store, never during the hardware reads or build(),
        // so keptResponse() does not wait for them. It is released between the two blocks, which
        // relies on refreshes running one at a time.
        std::lock_guard lock(keptLock_);
        // With equal readings only the time moves on. keptFrom_ is set only by a pass that
        // answered, so the kept profile already says reachable; while it is empty the comparison
        // fails and the profile is built.
        if (reachable && keptFrom_ == from) {
            lastAnsweredAt_ = readAt;
            return;
        }
    }
    auto profile = build(fans, battery, sensor);
    std::lock_guard lock(keptLock_);
    if (reachable) {
        lastReachable_ = profile;
        lastAnsweredAt_ = readAt;
        keptFrom_ = from;
    } else {
        // Without this reset, hardware coming back with its old readings would take the early
        // return above and stay marked unreachable. For example, fan counts of 2, absent and 2
        // give reachable, unreachable and, after a rebuild, reachable again.
        keptFrom_.reset();
        // Before any pass has answered there is nothing to fall back on, so the profile built from
        // the absent readings is kept, with the flag false.
        if (lastReachable_) profile = *lastReachable_;  // what it was while it answered
    }
    profile["hardware_reachable"] = reachable;
    kept_ = std::move(profile);
}

std::optional<nlohmann::json> BackendHardwareProfile::keptResponse() const {
    std::lock_guard lock(keptLock_);
    if (!kept_) return std::nullopt;
    // When the hardware last answered a pass, in seconds since 1970: a pass that hangs on the
    // hardware keeps "hardware_reachable" as it was until it gives up, and a reader tells by this
    // how old the readings are meanwhile.
    auto kept = *kept_;
    // Added to the copy, because a pass with unchanged readings updates the time without touching
    // kept_. The Locked variant is needed: answeredAtField() would lock the same non-recursive
    // mutex again.
    kept["hardware_answered_at"] = answeredAtLocked();
    return kept;
}

nlohmann::json BackendHardwareProfile::answeredAtField() const {
    std::lock_guard lock(keptLock_);
    return answeredAtLocked();
}

nlohmann::json BackendHardwareProfile::answeredAtLocked() const {
    // Fractions of a second survive: 1500 ms after the epoch becomes 1.5.
    return lastAnsweredAt_ ? nlohmann::json(std::chrono::duration<double>(lastAnsweredAt_->time_since_epoch()).count())
                           : nlohmann::json(nullptr);
}

nlohmann::json BackendHardwareProfile::build(std::optional<int> fans, std::optional<bool> battery,
                                             const CPUSensorSnapshot& sensor) {
    // An absent or negative count becomes 0, which safeFanControl() refuses.
    const int fanCount = std::max(0, fans.value_or(0));
    const std::string model = modelIdentifier();
    const auto machineName = systemProfilerMachineName();
    const auto processor = processorName();
    const bool hasBattery = battery.value_or(false);

    // Two fans, a verified sensor, a battery and "Apple M2" make the machine portable and turn on
    // fan, battery and clamshell control, while the desktop family stays "unsupported".
    const bool portable = isMacBookModel(model) || hasBattery;
    const bool appleSilicon = isAppleSilicon(processor);
    const auto family = desktopProductFamily(machineName, model, hasBattery);
    // A kernel machine is not told by its model name: a desktop board's fans are driven as a
    // Mac mini's are.
    const bool desktopSupported = !hasBattery && (sources_.kernelMachine || family == DesktopProductFamily::macMini ||
                                                  family == DesktopProductFamily::macStudio);
    const bool safeFans = safeFanControl(fanCount, sensor.isVerified, portable, desktopSupported);
    // A battery is required in both cases; a kernel charge limit stands in only for the processor
    // condition.
    const bool batteryControl = hasBattery && (appleSilicon || sources_.kernelChargeLimit);
    const bool clamshell = appleSilicon && portable;

    return {
        {"status", "ok"},
        {"schema_version", kSchemaVersion},
        {"model_identifier", model},
        {"machine_name", machineName ? nlohmann::json(*machineName) : nlohmann::json(nullptr)},
        {"architecture", sources_.architecture},
        {"processor_name", processor ? nlohmann::json(*processor) : nlohmann::json(nullptr)},
        {"m_series_controls_supported", appleSilicon},
        {"fan_count", fanCount},
        {"has_battery", hasBattery},
        {"supports_smc_fan_control", safeFans},
        {"supports_safe_fan_control", safeFans},
        {"cpu_sensor_verified", sensor.isVerified},
        {"cpu_sensor_source", sensor.sourceKey ? nlohmann::json(*sensor.sourceKey) : nlohmann::json(nullptr)},
        {"supports_battery_smc_control", batteryControl},
        {"supports_clamshell", clamshell},
        {"desktop_class", !portable},
        {"desktop_product_family", familyText(family)},
        {"battery_features_enabled", batteryControl},
        {"clamshell_features_enabled", clamshell},
    };
}

}  // namespace quillmar::hardware
