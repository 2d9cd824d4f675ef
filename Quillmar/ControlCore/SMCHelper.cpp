#include "Quillmar/ControlCore/SMCHelper.h"

#include <charconv>
#include <cmath>

#include "Quillmar/ControlCore/TextMatching.h"
#include "platform/core/ToolPaths.h"

namespace quillmar::controlcore {
namespace {

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<double> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::int64_t rpmFrom(const std::map<std::string, double>& values, const std::string& key) {
    auto found = values.find(key);
    return found == values.end() ? 0 : static_cast<std::int64_t>(std::trunc(found->second));
}

std::optional<double> valueOf(const std::map<std::string, double>& values, const std::string& key) {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

}  // namespace

SMCHelper::SMCHelper(platform::ProcessRunner& runner, std::filesystem::path smcPath)
    : runner_(runner), smcPath_(std::move(smcPath)) {}

SMCHelper& SMCHelper::shared() {
    static platform::SystemProcessRunner runner;
    static SMCHelper helper(runner, platform::ToolPaths::fromEnvironment().resolve("/usr/local/quillmar/smc"));
    return helper;
}

const std::vector<SMCHelper::SensorMapEntry>& SMCHelper::sensorMap() {
    static const std::vector<SensorMapEntry> map = {
        {"TPMP", "CPU P-Core Avg", "CPU"},
        {"TPDX", "CPU P-Core Max", "CPU"},
        {"TCHP", "CPU Hotspot", "CPU"},
        {"TCMz", "CPU Die Top", "CPU"},
        {"TG0D", "GPU Die", "GPU"},
        {"TPVD", "GPU VRAM", "GPU"},
        {"TB0T", "Battery Cell 0", "Battery"},
        {"TB1T", "Battery Cell 1", "Battery"},
        {"TB2T", "Battery Cell 2", "Battery"},
        {"TD00", "SSD Ch0", "SSD"},
        {"TD10", "SSD Ch1", "SSD"},
        {"TAOL", "Ambient", "Airflow"},
        {"Ts0P", "Palm Rest L", "Airflow"},
        {"Ts1P", "Palm Rest R", "Airflow"},
        {"TMVR", "Memory VR", "Other"},
    };
    return map;
}

std::vector<std::string> SMCHelper::refreshKeys() {
    std::vector<std::string> keys;
    for (const auto& entry : sensorMap()) keys.push_back(entry.key);
    for (const char* key : {"F0Ac", "F1Ac", "PSTR", "PCPC", "ACID"}) keys.emplace_back(key);
    return keys;
}

std::map<std::string, double> SMCHelper::parseOutput(std::string_view output) {
    std::map<std::string, double> values;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view raw = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);

        const std::string_view line = trimmed(raw, " \t");
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        const std::string key(line.substr(0, blank));
        const auto bracket = line.find(']');
        if (bracket == std::string_view::npos) continue;
        std::string_view after = line.substr(bracket + 1);
        // The first non-empty piece before a "(" holds the number.
        while (after.starts_with('(')) after.remove_prefix(1);
        const std::string_view piece = trimmed(after.substr(0, after.find('(')), " \t\r\n");
        const auto value = decimal(piece);
        if (value && std::abs(*value) < 10000) values[key] = *value;
    }
    return values;
}

void SMCHelper::refreshAll() {
    // One shell runs the tool for every key. The tool path and the keys are passed as
    // arguments, never spliced into the script, so a path with blanks or quotes stays a path.
    platform::ProcessRequest request;
    request.executable = "/bin/bash";
    request.arguments = {"-c", "for key in \"$@\"; do \"$0\" -k \"$key\" -r; done", smcPath_.string()};
    for (auto& key : refreshKeys()) request.arguments.push_back(key);
    const auto result = runner_.run(request);
    if (!result.launched || result.timedOut) return;
    if (!TextMatching::isValidUtf8(result.standardOutput)) return;

    auto values = parseOutput(result.standardOutput);
    std::vector<SensorReading> readings;
    for (const auto& entry : sensorMap()) {
        auto value = valueOf(values, entry.key);
        if (value && *value > 0 && *value < 150)
            readings.push_back({shared::Uuid::random(), entry.key, entry.label, entry.category, *value});
    }
    const double cpu = valueOf(values, "TPMP").value_or(valueOf(values, "TCHP").value_or(45.0));
    const std::int64_t fan0 = rpmFrom(values, "F0Ac");
    const std::int64_t fan1 = rpmFrom(values, "F1Ac");

    std::lock_guard lock(lock_);
    cachedValues_ = std::move(values);
    cachedFan0_ = fan0;
    cachedFan1_ = fan1;
    cachedReadings_ = std::move(readings);
    cachedCPUTemp_ = cpu;
}

double SMCHelper::readTemperature() const {
    std::lock_guard lock(lock_);
    return cachedCPUTemp_;
}

std::int64_t SMCHelper::readFanRPM(int fanIndex) const {
    std::lock_guard lock(lock_);
    if (fanIndex == 0) return cachedFan0_;
    if (fanIndex == 1) return cachedFan1_;
    return 0;
}

std::vector<SensorReading> SMCHelper::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return cachedReadings_;
}

PowerSMCInfo SMCHelper::readPowerInfo() const {
    std::lock_guard lock(lock_);
    return {valueOf(cachedValues_, "PSTR"), valueOf(cachedValues_, "PCPC"), valueOf(cachedValues_, "ACID")};
}

}  // namespace quillmar::controlcore
