/*
 * Builds a hardware profile from the model identifier, the processor name, an SMC fan reading and
 * a battery check. detect() gathers these inputs first and then derives the capability flags from
 * them. A missing text, a missing reading or a tool that does not launch becomes a default:
 * "unknown", no fans, or a guess from the model name.
 */
#include "Quillmar/ControlCore/HardwareDetector.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/TextMatching.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::controlcore {
namespace {

// A sysctl text: the bytes before the first zero byte, invalid UTF-8 repaired.
std::optional<std::string> sysctlText(platform::Sysctl& sysctl, std::string_view name) {
    auto raw = sysctl.stringValue(name);
    if (!raw || raw->empty()) return std::nullopt;
    // Without a zero byte find() gives npos, and substr() then keeps the whole text.
    return shared::Utf8Text::repairing(std::string_view(*raw).substr(0, raw->find('\0')));
}

std::int64_t fanCountFrom(const std::optional<double>& value) {
    // A value that is no finite count within range is treated like a missing one.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > 1e6) return 0;
    // The fraction is cut off, so 2.0 gives 2 and 0.5 gives 0, which means no fan control.
    return static_cast<std::int64_t>(*value);
}

}  // namespace

std::string HardwareDetector::hwModelIdentifier(platform::Sysctl& sysctl) {
    return sysctlText(sysctl, "hw.model").value_or("unknown");
}

std::optional<std::string> HardwareDetector::processorName(platform::Sysctl& sysctl) {
    auto text = sysctlText(sysctl, "machdep.cpu.brand_string");
    if (!text) return std::nullopt;
    auto trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool HardwareDetector::hasBattery(platform::ProcessRunner& runner, const std::string& modelIdentifier) {
    platform::ProcessRequest request;
    request.executable = "/usr/bin/pmset";
    request.arguments = {"-g", "batt"};
    const auto result = runner.run(request);
    // Without pmset output the model name decides. Output that is not valid UTF-8 counts as no
    // battery instead.
    if (!result.launched) return TextMatching::containsIgnoringCase(modelIdentifier, "MacBook");
    const std::string& output = result.standardOutput;
    if (!shared::Utf8Text::isValid(output)) return false;
    return TextMatching::containsIgnoringCase(output, "InternalBattery") || TextMatching::hasPercentFigure(output);
}

shared::HardwareProfile HardwareDetector::detect(const Sources& sources) {
    // Calling an empty std::function throws, so a source without an SMC reader counts as zero
    // fans.
    const std::int64_t fanCount = fanCountFrom(sources.smcValue ? sources.smcValue("FNum") : std::nullopt);
    shared::HardwareProfile profile;
    profile.modelIdentifier = hwModelIdentifier(sources.sysctl);
    profile.architecture = "arm64";
    profile.fanCount = fanCount;
    // The identifier must be filled in by now, because the pmset fallback searches it for
    // "MacBook".
    profile.hasBattery =
        sources.hasBattery ? sources.hasBattery() : hasBattery(sources.processRunner, profile.modelIdentifier);

    const bool macBook = TextMatching::containsIgnoringCase(profile.modelIdentifier, "MacBook");
    std::string processor = processorName(sources.sysctl).value_or("");
    std::transform(processor.begin(), processor.end(), processor.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The text is lower case here, so "Apple M2 Pro" matches; a missing name is "" and does not.
    const bool appleM = processor.starts_with("apple m");

    profile.supportsClamshell = appleM && (macBook || profile.hasBattery);
    profile.supportsSMCFanControl = fanCount > 0;
    profile.supportsSafeFanControl = false;
    profile.supportsBatterySMCControl = profile.hasBattery && appleM;
    // A battery rules out the desktop class even when the identifier lacks "MacBook".
    profile.desktopClass = !macBook && !profile.hasBattery;
    return profile;
}

}  // namespace quillmar::controlcore
