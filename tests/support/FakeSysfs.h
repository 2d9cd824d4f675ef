#pragma once

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/SysfsAttributes.h"

namespace quillmar::testing {

// A sysfs tree of the tests' own below a private root, read and written through the real
// attribute access (descriptors, no links followed), with the kernel's answers laid over the
// files: attributes that refuse every write (EIO, EACCES for read-only ones), values outside
// a range or a set refused with EINVAL, values the driver clamps, and class entries that are
// links to their device folders as the kernel makes them.
class FakeSysfs final : public platform::SysfsAttributes {
public:
    // The tree lives at `root` (created); nothing in it is removed here, the owner of the
    // private root removes it.
    explicit FakeSysfs(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // --- The tree
    // Writes an attribute file below `folder` (created).
    void attribute(const std::filesystem::path& folder, const std::string& name, const std::string& value);
    // A device folder below "devices/" linked from "class/<className>/<entry>"; returns the
    // class entry's folder ("class/hwmon/hwmon0").
    std::filesystem::path classDevice(const std::string& className, const std::string& entry,
                                      const std::filesystem::path& device);
    // The file's content now, without the trailing newline.
    std::string value(const std::filesystem::path& folder, const std::string& name) const;

    // --- The kernel's behaviour
    void refuseWrites(const std::filesystem::path& folder, const std::string& name, int error = EIO);
    void readOnly(const std::filesystem::path& folder, const std::string& name) { refuseWrites(folder, name, EACCES); }
    void range(const std::filesystem::path& folder, const std::string& name, long long lowest, long long highest);
    void accepts(const std::filesystem::path& folder, const std::string& name, std::set<std::string> values);
    // Takes any number and stores it within the bounds, as drivers that clamp do.
    void clamps(const std::filesystem::path& folder, const std::string& name, long long lowest, long long highest);
    // A list attribute ("charge_behaviour"): takes one of `choices` and reads back the list
    // with the chosen one in brackets; `selected` is the one chosen now.
    void choices(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> choices,
                 const std::string& selected);
    // The battery's thresholds as the kernel keeps them: a start above the end, or an end
    // below the start, is refused with EINVAL.
    void orderedThresholds(const std::filesystem::path& folder);
    // Every write that reached an attribute, in order ("class/hwmon/hwmon0/pwm1=1").
    std::vector<std::string> writes() const;

    // --- Machines
    // A Mac running Linux: the applesmc platform device with `fans` fans (1200-6000 rpm,
    // automatic, output writable only inside the range), two named sensors and no battery.
    static constexpr const char* kApplesmc = "devices/platform/applesmc.768";
    void addApplesmc(int fans);
    // A laptop's hwmon fan: pwm1 (0-255), pwm1_enable (0, 1, 2; found 2), fan1_input, and
    // with `maximumRPM` a fan1_max; a coretemp processor sensor. Returns the hwmon folder.
    std::filesystem::path addPwmFan(const std::string& entry, std::optional<long long> maximumRPM);
    // A mouse's or a keyboard's battery ("Device" scope) at `percent`. Returns its folder.
    std::filesystem::path addPeripheralBattery(const std::string& entry, int percent);
    // A battery with end (and start) thresholds as found, kept in order, and the Mains adapter.
    std::filesystem::path addBattery(const std::string& entry, long long endThreshold, long long startThreshold);

    // --- SysfsAttributes
    std::vector<std::string> list(const std::filesystem::path& folder) override;
    std::optional<std::string> read(const std::filesystem::path& folder, const std::string& attribute) override;
    int write(const std::filesystem::path& folder, const std::string& attribute, const std::string& value) override;

private:
    struct Rule {
        int refusal = 0;
        std::optional<std::pair<long long, long long>> range;
        std::optional<std::pair<long long, long long>> clamp;
        std::set<std::string> values;
        std::vector<std::string> choices;
    };
    static std::string choiceList(const std::vector<std::string>& choices, const std::string& selected);
    static std::string at(const std::filesystem::path& folder, const std::string& name);

    std::filesystem::path root_;
    platform::KernelSysfsAttributes kernel_;
    mutable std::mutex mutex_;
    std::map<std::string, Rule> rules_;
    std::set<std::string> orderedThresholds_;
    std::vector<std::string> writes_;
};

}  // namespace quillmar::testing
