#include "tests/support/FakeSysfs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quillmar::testing {

FakeSysfs::FakeSysfs(std::filesystem::path root) : root_(std::move(root)), kernel_(root_) {
    std::filesystem::create_directories(root_);
}

std::string FakeSysfs::at(const std::filesystem::path& folder, const std::string& name) {
    return (folder / name).string();
}

void FakeSysfs::attribute(const std::filesystem::path& folder, const std::string& name, const std::string& value) {
    std::filesystem::create_directories(root_ / folder);
    std::ofstream(root_ / folder / name, std::ios::binary | std::ios::trunc) << value << '\n';
}

std::filesystem::path FakeSysfs::classDevice(const std::string& className, const std::string& entry,
                                             const std::filesystem::path& device) {
    std::filesystem::create_directories(root_ / "devices" / device);
    std::filesystem::create_directories(root_ / "class" / className);
    std::filesystem::create_symlink(std::filesystem::path("../../devices") / device,
                                    root_ / "class" / className / entry);
    return std::filesystem::path("class") / className / entry;
}

std::string FakeSysfs::value(const std::filesystem::path& folder, const std::string& name) const {
    std::ifstream in(root_ / folder / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void FakeSysfs::refuseWrites(const std::filesystem::path& folder, const std::string& name, int error) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].refusal = error;
}

void FakeSysfs::range(const std::filesystem::path& folder, const std::string& name, long long lowest,
                      long long highest) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].range = {lowest, highest};
}

void FakeSysfs::accepts(const std::filesystem::path& folder, const std::string& name, std::set<std::string> values) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].values = std::move(values);
}

void FakeSysfs::clamps(const std::filesystem::path& folder, const std::string& name, long long lowest,
                       long long highest) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].clamp = {lowest, highest};
}

std::string FakeSysfs::choiceList(const std::vector<std::string>& choices, const std::string& selected) {
    std::string text;
    for (const auto& choice : choices) {
        if (!text.empty()) text += ' ';
        text += choice == selected ? "[" + choice + "]" : choice;
    }
    return text;
}

void FakeSysfs::choices(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> choices,
                        const std::string& selected) {
    attribute(folder, name, choiceList(choices, selected));
    std::lock_guard lock(mutex_);
    Rule& rule = rules_[at(folder, name)];
    rule.values = std::set<std::string>(choices.begin(), choices.end());
    rule.choices = std::move(choices);
}

void FakeSysfs::orderedThresholds(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    orderedThresholds_.insert(folder.string());
}

std::vector<std::string> FakeSysfs::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FakeSysfs::addApplesmc(int fans) {
    const std::filesystem::path folder = kApplesmc;
    attribute(folder, "name", "applesmc");
    for (int n = 1; n <= fans; ++n) {
        const std::string fan = "fan" + std::to_string(n);
        attribute(folder, fan + "_input", "1800");
        attribute(folder, fan + "_min", "1200");
        attribute(folder, fan + "_max", "6000");
        attribute(folder, fan + "_manual", "0");
        attribute(folder, fan + "_output", "1200");
        attribute(folder, fan + "_label", n == 1 ? "Left side" : "Right side");
        range(folder, fan + "_output", 1200, 6000);
        accepts(folder, fan + "_manual", {"0", "1"});
        readOnly(folder, fan + "_input");
        readOnly(folder, fan + "_min");
        readOnly(folder, fan + "_max");
    }
    attribute(folder, "temp1_label", "TC0P");
    attribute(folder, "temp1_input", "52000");
    attribute(folder, "temp2_label", "TB0T");
    attribute(folder, "temp2_input", "31500");
}

std::filesystem::path FakeSysfs::addPwmFan(const std::string& entry, std::optional<long long> maximumRPM) {
    const auto folder = classDevice("hwmon", entry, std::filesystem::path("platform/laptop-ec") / "hwmon" / entry);
    attribute(folder, "name", "laptop_ec");
    attribute(folder, "pwm1", "96");
    attribute(folder, "pwm1_enable", "2");
    attribute(folder, "fan1_input", "2300");
    if (maximumRPM) {
        attribute(folder, "fan1_max", std::to_string(*maximumRPM));
        readOnly(folder, "fan1_max");
    }
    range(folder, "pwm1", 0, 255);
    accepts(folder, "pwm1_enable", {"0", "1", "2"});
    readOnly(folder, "fan1_input");
    const auto cpu =
        classDevice("hwmon", entry + "0", std::filesystem::path("platform/coretemp.0") / "hwmon" / (entry + "0"));
    attribute(cpu, "name", "coretemp");
    attribute(cpu, "temp1_input", "47000");
    return folder;
}

std::filesystem::path FakeSysfs::addPeripheralBattery(const std::string& entry, int percent) {
    const auto folder = classDevice("power_supply", entry, std::filesystem::path("virtual/hid") / entry);
    attribute(folder, "type", "Battery");
    attribute(folder, "scope", "Device");
    attribute(folder, "capacity", std::to_string(percent));
    return folder;
}

std::filesystem::path FakeSysfs::addBattery(const std::string& entry, long long endThreshold,
                                            long long startThreshold) {
    const auto folder = classDevice("power_supply", entry, std::filesystem::path("platform/acpi/power_supply") / entry);
    attribute(folder, "type", "Battery");
    attribute(folder, "status", "Discharging");
    attribute(folder, "capacity", "64");
    attribute(folder, "cycle_count", "212");
    attribute(folder, "charge_control_end_threshold", std::to_string(endThreshold));
    attribute(folder, "charge_control_start_threshold", std::to_string(startThreshold));
    range(folder, "charge_control_end_threshold", 1, 100);
    range(folder, "charge_control_start_threshold", 0, 99);
    orderedThresholds(folder);
    readOnly(folder, "capacity");
    readOnly(folder, "cycle_count");
    const auto mains = classDevice("power_supply", "AC", "platform/acpi/power_supply/AC");
    attribute(mains, "type", "Mains");
    attribute(mains, "online", "0");
    readOnly(mains, "online");
    return folder;
}

std::vector<std::string> FakeSysfs::list(const std::filesystem::path& folder) {
    return kernel_.list(folder);
}

std::optional<std::string> FakeSysfs::read(const std::filesystem::path& folder, const std::string& attribute) {
    return kernel_.read(folder, attribute);
}

int FakeSysfs::write(const std::filesystem::path& folder, const std::string& attribute, const std::string& value) {
    std::string stored = value;
    {
        std::lock_guard lock(mutex_);
        writes_.push_back(at(folder, attribute) + "=" + value);
        if (auto found = rules_.find(at(folder, attribute)); found != rules_.end()) {
            const Rule& rule = found->second;
            if (rule.refusal != 0) return rule.refusal;
            if (!rule.values.empty() && !rule.values.contains(value)) return EINVAL;
            const auto parsed = platform::sysfsInteger(value);
            if ((rule.range || rule.clamp) && !parsed) return EINVAL;
            if (rule.range && (*parsed < rule.range->first || *parsed > rule.range->second)) return EINVAL;
            if (rule.clamp) stored = std::to_string(std::clamp(*parsed, rule.clamp->first, rule.clamp->second));
            if (!rule.choices.empty()) stored = choiceList(rule.choices, value);
        }
        if (orderedThresholds_.contains(folder.string())) {
            const bool start = attribute == "charge_control_start_threshold";
            const bool end = attribute == "charge_control_end_threshold";
            const auto parsed = platform::sysfsInteger(value);
            const auto other = platform::sysfsInteger(
                kernel_.read(folder, start ? "charge_control_end_threshold" : "charge_control_start_threshold"));
            if (parsed && other && ((start && *parsed > *other) || (end && *parsed < *other))) return EINVAL;
        }
    }
    return kernel_.write(folder, attribute, stored);
}

}  // namespace quillmar::testing
