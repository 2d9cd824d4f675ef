#pragma once

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/SysfsAttributes.h"

namespace quillmar::testing {

// A sysfs tree of the tests' own below a private root, read and written through the real
// attribute access (descriptors, no links followed), with the kernel's drivers' answers laid
// over the files: attributes that refuse every write (EIO; EPERM where the driver forbids
// control; EACCES for read-only ones, refused to root too), values outside a range or a set
// refused with EINVAL, values the driver clamps or rounds (thinkpad_acpi's eight fan levels),
// a battery firmware that keeps only some end thresholds, devices that vanish and come back,
// and class entries that are links to their device folders as the kernel makes them.
//
// In this process the tree answers as SysfsAttributes. `serve` mounts it (FUSE) where it lies,
// so other programs (a real daemon below the private host root) meet the same drivers.
class FakeSysfs final : public platform::SysfsAttributes {
public:
    // The tree lives at `root` (created); nothing in it is removed here, the owner of the
    // private root removes it (after this object, which unmounts it, is gone).
    explicit FakeSysfs(std::filesystem::path root);
    ~FakeSysfs() override;
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Mounts the tree at `root()` for every program, answered by this process; absent once it
    // is, else why it cannot be here (no /dev/fuse, no right to mount).
    std::optional<std::string> serve();

    // --- The tree
    // Writes an attribute file below `folder` (created).
    void attribute(const std::filesystem::path& folder, const std::string& name, const std::string& value);
    // A device folder below "devices/" linked from "class/<className>/<entry>"; returns the
    // class entry's folder ("class/hwmon/hwmon0").
    std::filesystem::path classDevice(const std::string& className, const std::string& entry,
                                      const std::filesystem::path& device);
    // The file's content now, without the trailing newline.
    std::string value(const std::filesystem::path& folder, const std::string& name) const;
    // Every attribute of the tree's devices now, by its path from the root
    // ("devices/platform/…/pwm1"): the tree as a whole, to compare with what it held before.
    std::map<std::string, std::string> values() const;
    // The device behind a class entry goes, as on an unplug or a driver unbound: its entry and
    // its folder. `reappear` brings both back as they were.
    void vanish(const std::filesystem::path& classEntry);
    void reappear(const std::filesystem::path& classEntry);

    // --- The kernel's behaviour
    void refuseWrites(const std::filesystem::path& folder, const std::string& name, int error = EIO);
    void readOnly(const std::filesystem::path& folder, const std::string& name) { refuseWrites(folder, name, EACCES); }
    void range(const std::filesystem::path& folder, const std::string& name, long long lowest, long long highest);
    void accepts(const std::filesystem::path& folder, const std::string& name, std::set<std::string> values);
    // Takes any number and stores it within the bounds, as drivers that clamp do.
    void clamps(const std::filesystem::path& folder, const std::string& name, long long lowest, long long highest);
    // A duty cycle (0-255) kept as one of `levels` steps and read back as step*255/(levels-1):
    // thinkpad_acpi takes 197 as level 6 and reads back 218.
    void levels(const std::filesystem::path& folder, const std::string& name, int levels);
    // Firmware that keeps only `kept` (ascending): a value in range is stored as the first kept
    // one at or above it, and the driver answers success (60 becomes 80).
    void keepsOnly(const std::filesystem::path& folder, const std::string& name, std::vector<long long> kept);
    // A list attribute ("charge_behaviour"): takes one of `choices` and reads back the list
    // with the chosen one in brackets; `selected` is the one chosen now.
    void choices(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> choices,
                 const std::string& selected);
    // The battery's thresholds as the kernel keeps them: a start above the end, or an end
    // below the start, is refused with EINVAL.
    void orderedThresholds(const std::filesystem::path& folder);
    // Every write that reached an attribute, in order ("class/hwmon/hwmon0/pwm1=1"), from
    // this process or, once served, any other.
    std::vector<std::string> writes() const;
    // How often an attribute was read from its start, from this process or, once served, any
    // other (on a descriptor opened for it or one held): a daemon's passes over the tree,
    // counted where the kernel would see them.
    std::size_t reads(const std::filesystem::path& folder, const std::string& attribute) const;

    // --- Machines
    // A Mac running Linux: the applesmc platform device with `fans` fans (1200-6000 rpm,
    // automatic, output writable only inside the range), two named sensors and no battery.
    static constexpr const char* kApplesmc = "devices/platform/applesmc.768";
    void addApplesmc(int fans);
    // A laptop's hwmon fan: pwm1 (0-255), pwm1_enable (0, 1, 2; found 2), fan1_input, and
    // with `maximumRPM` a fan1_max; a coretemp processor sensor. Returns the hwmon folder.
    std::filesystem::path addPwmFan(const std::string& entry, std::optional<long long> maximumRPM);
    // A ThinkPad's fan as thinkpad_acpi offers it ("thinkpad"): pwm1 in eight levels, found
    // automatic at level 7 (255), pwm1_enable 0 (full speed), 1 (manual) or 2 (automatic).
    // Without `fanControl` (the module's fan_control=1) every write to either is EPERM. A
    // coretemp processor sensor beside it. Returns the hwmon folder.
    std::filesystem::path addThinkpadFan(const std::string& entry, bool fanControl);
    // A desktop board's Super I/O chip ("nct6775"): two pwm fans (0-255, modes 0-5, found in
    // its own automatic mode 5), their fanN_input, and a coretemp sensor; no battery, no
    // adapter. Returns the hwmon folder.
    std::filesystem::path addDesktopBoard(const std::string& entry);
    // A mouse's or a keyboard's battery ("Device" scope) at `percent`. Returns its folder.
    std::filesystem::path addPeripheralBattery(const std::string& entry, int percent);
    // A battery with end (and start) thresholds as found, kept in order, and the Mains adapter.
    std::filesystem::path addBattery(const std::string& entry, long long endThreshold, long long startThreshold);

    // --- SysfsAttributes
    std::vector<std::string> list(const std::filesystem::path& folder) override;
    std::optional<std::string> read(const std::filesystem::path& folder, const std::string& attribute) override;
    int write(const std::filesystem::path& folder, const std::string& attribute, const std::string& value) override;

    // What the drivers make of a write to `attribute` of `deviceFolder` (the device's own
    // path, "devices/…"): 0 and the text to store, or the error the kernel answers.
    struct Answer {
        int error = 0;
        std::string stored;
    };
    Answer answer(const std::filesystem::path& deviceFolder, const std::string& attribute, const std::string& value);
    // Whether the attribute refuses to be opened for writing at all (read-only: EACCES).
    int openRefusal(const std::filesystem::path& deviceFolder, const std::string& attribute) const;
    // Where the tree's files are, for this process only (the mount covers `root()`).
    const std::filesystem::path& files() const { return files_; }
    void noteWrite(const std::filesystem::path& deviceFolder, const std::string& attribute, const std::string& value);
    void noteRead(const std::filesystem::path& folder, const std::string& attribute);

private:
    struct Rule {
        int refusal = 0;
        std::optional<std::pair<long long, long long>> range;
        std::optional<std::pair<long long, long long>> clamp;
        std::set<std::string> values;
        std::vector<std::string> choices;
        int levels = 0;
        std::vector<long long> kept;
    };
    class Server;

    // The processor's coretemp sensor the fan boards sit beside, reading `milliCelsius`.
    void addCoretemp(const std::string& entry, const std::string& milliCelsius);
    static std::string choiceList(const std::vector<std::string>& choices, const std::string& selected);
    // The device's own folder of `folder` ("class/x/y/…" through its link), as the rules key it.
    std::filesystem::path deviceFolder(const std::filesystem::path& folder) const;
    std::string at(const std::filesystem::path& folder, const std::string& name) const;
    // The class entry a device folder is linked from, for the writes' log.
    std::filesystem::path shownFolder(const std::filesystem::path& deviceFolder) const;

    std::filesystem::path root_;
    int filesDescriptor_ = -1;
    std::filesystem::path files_;  // "/proc/self/fd/N": the tree beneath any mount on root_
    platform::KernelSysfsAttributes kernel_;
    mutable std::mutex mutex_;
    std::map<std::string, Rule> rules_;
    std::set<std::string> orderedThresholds_;
    std::map<std::string, std::string> classEntries_;  // device folder → class entry
    std::vector<std::string> writes_;
    std::map<std::string, std::size_t> reads_;  // by the device's own path of the attribute
    std::unique_ptr<Server> server_;
};

}  // namespace quillmar::testing
