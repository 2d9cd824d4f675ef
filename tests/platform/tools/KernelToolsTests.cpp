// The installed `smc` and `pmset` programs on a machine whose hardware is the kernel's: a fake
// sysfs tree below a private host root, the kernel tools installed there, and no simulator.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/ProcessRunner.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeSysfs;

// Each test gets its own instance of this fixture, so each works on a fresh root with newly copied
// programs. A test shapes the tree through `sysfs`, runs an installed program through smc(),
// pmset() or battery(), then looks both at what was printed and at what the attributes now hold.
class KernelTools : public ::testing::Test {
protected:
    void SetUp() override {
        // The pairs deduce to plain character pointers, which gives all four entries one type; the
        // braced list would not compile with a mix of array lengths.
        for (const auto& [from, to] : {std::pair{QUILLMAR_SMC_EXECUTABLE, "usr/local/quillmar/smc"},
                                       std::pair{QUILLMAR_PMSET_EXECUTABLE, "usr/bin/pmset"},
                                       std::pair{QUILLMAR_BATTERY_EXECUTABLE, "usr/local/quillmar/battery"},
                                       std::pair{QUILLMAR_KERNEL_TOOLS_EXECUTABLE, kKernelTools}}) {
            fs::create_directories((root.path() / to).parent_path());
            // Copies rather than links, because a test below renames and re-modes the installed
            // kernel tools, which must not reach the build's own output. copy_file throws on a
            // missing source, so a program that was not built stops the test here.
            fs::copy_file(from, root.path() / to);
        }
        fs::create_directories(root.path() / "Library/Application Support/Quillmar");
    }

    ProcessResult tool(const char* installed, std::vector<std::string> arguments) {
        ProcessRequest request;
        // `installed` has to stay relative: joining an absolute path such as "/usr/bin/pmset"
        // would drop the root and name the host's own program.
        request.executable = (root.path() / installed).string();
        request.executableResolved = true;
        request.arguments = std::move(arguments);
        // Both the host root and the home lie in the temporary directory, so the paths handed to
        // the program lead to this test's tree.
        request.environment = std::map<std::string, std::string>{{"QUILLMAR_ROOT", root.path().string()},
                                                                 {"HOME", (root.path() / "home").string()}};
        return SystemProcessRunner().run(request);
    }
    ProcessResult smc(std::vector<std::string> arguments) { return tool("usr/local/quillmar/smc", arguments); }
    ProcessResult pmset(std::vector<std::string> arguments) { return tool("usr/bin/pmset", arguments); }
    ProcessResult battery(std::vector<std::string> arguments) { return tool("usr/local/quillmar/battery", arguments); }

    static constexpr const char* kKernelTools = "usr/local/quillmar/libexec/kernel-tools";
    // Declared ahead of `sysfs` and `record`, which are built from it: members are initialised in
    // declaration order and destroyed in reverse, so the directory outlives the tree inside it.
    testing::TempDir root;
    FakeSysfs sysfs{root / "sys"};
    // Appears with the first write to an attribute and goes away when `battery maintain stop` has
    // put the found values back; the tests use its presence to tell the two states apart.
    fs::path record = root / "Library/Application Support/Quillmar/sysfs-vanilla.json";
};

// The shared libraries a 64-bit program names (DT_NEEDED); empty for a static one.
std::vector<std::string> neededLibraries(const fs::path& program) {
    std::ifstream file(program, std::ios::binary);
    // A file that cannot be opened leaves the image empty, and the first at() below then reports
    // it as truncated.
    const std::string image{std::istreambuf_iterator<char>(file), {}};
    // Each read of the image passes through this check. It compares the size with what is left
    // after the offset instead of adding the two: offset 2^64 - 8 with size 64 would wrap round to
    // 56 and seem to fit.
    const auto at = [&](std::uint64_t offset, std::uint64_t size) {
        if (offset > image.size() || size > image.size() - offset) throw std::runtime_error("truncated ELF");
        return image.data() + offset;
    };
    Elf64_Ehdr header;
    // Structures are copied out, since the bytes in the string need not be aligned for them.
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF program");
    std::vector<std::string> needed;
    // Walks the section table, so a program stripped of it yields an empty list, just as a static
    // one does.
    for (unsigned index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        // The index is multiplied in 64 bits, and the step is the entry size the file states, not
        // the size of the structure here.
        std::memcpy(&section, at(header.e_shoff + index * std::uint64_t{header.e_shentsize}, sizeof section),
                    sizeof section);
        if (section.sh_type != SHT_DYNAMIC) continue;
        Elf64_Shdr strings;
        // For a dynamic section, sh_link is the index of the section holding its strings; the
        // names below are offsets into that one.
        std::memcpy(&strings, at(header.e_shoff + section.sh_link * std::uint64_t{header.e_shentsize}, sizeof strings),
                    sizeof strings);
        // A partial entry at the end is left out: with 16-byte entries, a size of 40 gives those
        // at 0 and 16 and stops before 32.
        for (std::uint64_t entry = 0; entry + sizeof(Elf64_Dyn) <= section.sh_size; entry += sizeof(Elf64_Dyn)) {
            Elf64_Dyn dynamic;
            std::memcpy(&dynamic, at(section.sh_offset + entry, sizeof dynamic), sizeof dynamic);
            // The name runs to its terminating zero; only its first byte is checked, and the
            // string's own terminator ends the read at the image's end at the latest.
            if (dynamic.d_tag == DT_NEEDED) needed.emplace_back(at(strings.sh_offset + dynamic.d_un.d_val, 1));
        }
    }
    return needed;
}

// `smc` hands every run to the kernel tools where the host root has a "/sys", about twenty a
// second from each sensor refresh: a library they load is paid that often (the database, journal
// and crypto libraries' start-up took twice the run itself).
TEST(KernelToolsProgram, LoadsNothingButTheRuntimes) {
    const auto libraries = neededLibraries(QUILLMAR_KERNEL_TOOLS_EXECUTABLE);
    // Without this an empty list would pass, because the loop below would have nothing to check.
    EXPECT_NE(std::find(libraries.begin(), libraries.end(), "libc.so.6"), libraries.end()) << "read the program";
    for (const auto& library : libraries) {
        // Matching by prefix lets the version suffix vary, as in "libstdc++.so.6". The two
        // sanitizer runtimes are allowed because instrumented builds link them.
        const bool runtime = library.starts_with("libc.so") || library.starts_with("libm.so") ||
                             library.starts_with("libstdc++.so") || library.starts_with("libgcc_s.so") ||
                             library.starts_with("ld-linux") || library.starts_with("libasan.so") ||
                             library.starts_with("libubsan.so");
        EXPECT_TRUE(runtime) << library;
    }
}

TEST_F(KernelTools, SmcReadsAndWritesTheKernelsAttributes) {
    sysfs.addApplesmc(2);
    const auto battery = sysfs.addBattery("BAT0", 80, 70);

    auto fan = smc({"-k", "F1Ac", "-r"});
    EXPECT_EQ(fan.exitStatus, 0) << fan.standardError;
    // The bytes are a little-endian float: 0x44e10000 is 1024 × 1.7578125 = 1800. Keys count fans
    // from 0 and the attributes from 1, so F1 is the second fan, hence addApplesmc(2).
    EXPECT_EQ(fan.standardOutput, "  F1Ac  [flt ]  1800 (bytes 00 00 e1 44)\n");
    auto sensor = smc({"-k", "TB0T", "-r"});
    EXPECT_EQ(sensor.standardOutput, "  TB0T  [flt ]  31.5 (bytes 00 00 fc 41)\n");

    auto manual = smc({"-k", "F0md", "-w", "01"});
    EXPECT_EQ(manual.exitStatus, 0) << manual.standardError;
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_manual"), "1");
    EXPECT_TRUE(fs::exists(record)) << "what was found is kept before the first write";
    auto limit = smc({"-k", "BCLM", "-w", "3c"});
    EXPECT_EQ(limit.exitStatus, 0) << limit.standardError;
    // The byte is hexadecimal and the attribute decimal: 3c is 3 × 16 + 12 = 60.
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "60");

    // Refused: outside the fan's range, a key the machine lacks, an attribute the kernel refuses.
    auto tooFast = smc({"-k", "F0Tg", "-w", "00c0da45"});  // 7000 rpm
    EXPECT_EQ(tooFast.exitStatus, 1);
    EXPECT_NE(tooFast.standardError.find("smc: writing F0Tg failed"), std::string::npos) << tooFast.standardError;
    // The refused speed must not reach the attribute, not even cut down to the fan's limit.
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_output"), "1200");
    auto missing = smc({"-k", "CHTE", "-r"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.standardError, "smc: key CHTE not found\n");
    // An attribute that takes nothing; the tool is another process, so the refusal lies in the
    // tree itself.
    fs::remove(sysfs.root() / FakeSysfs::kApplesmc / "fan2_manual");
    // Opening a directory for writing fails for root too, whereas cleared permission bits would
    // not stop a test run as root.
    fs::create_directory(sysfs.root() / FakeSysfs::kApplesmc / "fan2_manual");
    EXPECT_EQ(smc({"-k", "F1md", "-w", "01"}).exitStatus, 1);
}

TEST_F(KernelTools, PmsetReportsTheBatteryAndSaysWhatLinuxHasNoPlaceFor) {
    sysfs.addBattery("BAT0", 80, 70);

    auto battery = pmset({"-g", "batt"});
    EXPECT_EQ(battery.exitStatus, 0) << battery.standardError;
    // The 80 and 70 given to addBattery are its end and start thresholds, not its level; the 64%
    // comes from the fake battery's other attributes.
    EXPECT_EQ(battery.standardOutput,
              "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=0)\t64%; discharging; (no estimate) "
              "present: true\n");

    auto refused = pmset({"disablesleep", "1"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.standardError.find("pmset: this system keeps no sleep-disable setting"), std::string::npos)
        << refused.standardError;
    EXPECT_EQ(pmset({"disablesleep", "0"}).exitStatus, 0) << "nothing keeps the machine awake";
    // Read after both calls: the refused 1 must have left no trace in the reported flag.
    auto settings = pmset({"-g"});
    EXPECT_EQ(settings.exitStatus, 0);
    EXPECT_NE(settings.standardOutput.find(" SleepDisabled\t\t0\n"), std::string::npos) << settings.standardOutput;
    auto display = pmset({"displaysleepnow"});
    EXPECT_EQ(display.exitStatus, 1);
    EXPECT_NE(display.standardError.find("pmset: displaysleepnow: "), std::string::npos);
}

TEST_F(KernelTools, BatteryHandsTheLimitToTheThresholdAndStopGivesTheFoundOnesBack) {
    const auto bat = sysfs.addBattery("BAT0", 80, 70);

    auto held = battery({"maintain", "60"});
    ASSERT_EQ(held.exitStatus, 0) << held.standardError;
    EXPECT_EQ(sysfs.value(bat, "charge_control_end_threshold"), "60");
    // The start threshold moves along with the end one, ten below it here: 60 and 50, as 80 and 70
    // were before.
    EXPECT_EQ(sysfs.value(bat, "charge_control_start_threshold"), "50");
    EXPECT_TRUE(fs::exists(record));
    // Without charge_behaviour the kernel cannot be made to drain: refused, not pretended.
    EXPECT_EQ(battery({"maintain", "60", "--force-discharge"}).exitStatus, 1);

    // Stop must return to 80 and 70, the values from before the first maintain. If the refused run
    // in between had recorded the thresholds anew, 60 and 50 would come back instead.
    auto stopped = battery({"maintain", "stop"});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    EXPECT_EQ(sysfs.value(bat, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs.value(bat, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(KernelTools, WithoutTheKernelsInterfacesTheSimulatorIsAskedAsBefore) {
    // A tree with a disk's sensor only, and no simulator: no SMC, said plainly.
    const auto nvme = sysfs.classDevice("hwmon", "hwmon0", "virtual/nvme/hwmon0");
    // "/sys" exists here, so it is the lack of an SMC in it, not the lack of a tree, that sends
    // the program on to the simulator.
    sysfs.attribute(nvme, "name", "nvme");
    sysfs.attribute(nvme, "temp1_input", "38000");
    auto result = smc({"-k", "F0Ac", "-r"});
    EXPECT_EQ(result.exitStatus, 1);
    // rfind with position 0 tests for a prefix; the socket path and the system's reason after it
    // are left open.
    EXPECT_EQ(result.standardError.rfind("smc: no SMC available: cannot connect to ", 0), 0u) << result.standardError;
}

TEST_F(KernelTools, KernelToolsOthersCouldChangeAreNotRun) {
    sysfs.addApplesmc(1);
    // A run with the tools untouched comes first, so that the failures below can be put down to
    // the change made to the file.
    ASSERT_EQ(smc({"-k", "F0Ac", "-r"}).exitStatus, 0);
    const auto program = root.path() / kKernelTools;
    // The order matters: the mode is changed and restored while the file is still in its place,
    // and the link case then moves it away for good.
    for (const auto& plant : {"group-writable", "link"}) {
        if (std::string(plant) == "link") {
            const auto real = root.path() / "elsewhere-kernel-tools";
            fs::rename(program, real);
            // The program behind the link is unchanged and still runnable, so the link itself is
            // the reason for the refusal.
            fs::create_symlink(real, program);
        } else {
            ::chmod(program.c_str(), 0775);
        }
        auto result = smc({"-k", "F0Ac", "-r"});
        EXPECT_EQ(result.exitStatus, 1) << plant;
        EXPECT_EQ(result.standardError.rfind("smc: no SMC available: ", 0), 0u)
            << plant << ": " << result.standardError;
        // Takes the group's write permission away again, or the link case would fail for two
        // reasons at once.
        if (std::string(plant) != "link") ::chmod(program.c_str(), 0755);
    }
}

}  // namespace
}  // namespace quillmar::platform
