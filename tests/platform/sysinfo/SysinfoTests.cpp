/*
 * Feeds the readers of host and process figures small made-up proc folders, and the sysctl reader
 * a simulated Mac as well, then compares the results with figures worked out by hand. A missing or
 * cut file has to give no value, not zeros. Several tests keep one reader while its files are
 * rewritten, which shows that each answer comes from the file as it is now. The last test reads
 * the real /proc and so asserts only what must hold for the running test program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;
using testing::TempDir;

// Shared by the swap, host statistics and process table tests, whose expected sums are worked out
// from these figures, so a change here means redoing those. The line without a unit and the one
// without a colon are there for the parser to get past.
constexpr const char* kMemInfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         4000000 kB\n"
    "Buffers:          100000 kB\n"
    "Cached:          3000000 kB\n"
    "SwapTotal:       2000000 kB\n"
    "SwapFree:        1500000 kB\n"
    "AnonPages:       6000000 kB\n"
    "Shmem:            200000 kB\n"
    "KernelStack:       20000 kB\n"
    "PageTables:        80000 kB\n"
    "SUnreclaim:       300000 kB\n"
    "HugePages_Total:       0\n"
    "Broken line without colon\n"
    "Zswap:            400000 kB\n";

TEST(SystemSysctl, MachineIdentityComesFromTheSimulatedMac) {
    HwsimTestServer server;
    SystemSysctl sysctl({.hwsimSocket = server.socket(), .timeout = std::chrono::seconds(10)});
    auto model = sysctl.stringValue("hw.model");
    ASSERT_TRUE(model);
    EXPECT_EQ(*model, std::string("Mac14,9") + '\0') << "the kernel's bytes include the terminating zero";
    EXPECT_EQ(sysctl.stringValue("machdep.cpu.brand_string"), std::string("Apple M2 Pro") + '\0');
    EXPECT_FALSE(sysctl.stringValue("kern.secret"));

    // The same reader is asked again after the stop, so an answer remembered from the first call
    // would show up here.
    server.stop();
    EXPECT_FALSE(sysctl.stringValue("hw.model")) << "no simulated Mac: the value cannot be read";
}

TEST(SystemSysctl, SwapUsageComesFromTheHost) {
    TempDir proc;
    proc.write("meminfo", kMemInfo);
    // Nothing listens at this socket path, so swap figures that arrive can only have come from
    // meminfo.
    SystemSysctl sysctl({.hwsimSocket = proc.path() / "none.sock", .procRoot = proc.path()});
    auto swap = sysctl.swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, 2000000ull * 1024);
    // Used swap is a difference: 2000000 kB total less 1500000 kB free leaves 500000 kB.
    EXPECT_EQ(swap->used, 500000ull * 1024);
    EXPECT_EQ(swap->avail, 1500000ull * 1024);

    TempDir empty;
    EXPECT_FALSE(SystemSysctl({.procRoot = empty.path()}).swapUsage());
}

TEST(ProcHostStatistics, MapsTheHostsCountersOntoHostStatistics) {
    TempDir proc;
    proc.write("meminfo", kMemInfo);
    // The cpu0 line holds different numbers from the total line above it, so taking or adding a
    // single core's counters would change every sum checked below.
    proc.write("stat", "cpu  100 5 40 1000 20 3 2 1 0 0\ncpu0 50 2 20 500 10 1 1 0 0 0\n");
    ProcHostStatistics stats(proc.path(), 4096);

    auto load = stats.cpuLoadInfo();
    ASSERT_TRUE(load);
    EXPECT_EQ(load->user, 100u);
    EXPECT_EQ(load->nice, 5u);
    // System time also takes in the interrupt, soft interrupt and stolen ticks: 40 + 3 + 2 + 1 =
    // 46.
    EXPECT_EQ(load->system, 46u);
    // Waiting for I/O counts as idle: 1000 + 20 = 1020.
    EXPECT_EQ(load->idle, 1020u);

    auto vm = stats.vmStatistics64();
    ASSERT_TRUE(vm);
    // Turns a meminfo figure in kB into 4096-byte pages; 4000000 kB, for instance, are 1000000
    // pages.
    const auto pages = [](std::uint64_t kb) { return kb * 1024 / 4096; };
    EXPECT_EQ(vm->freeCount, pages(4000000));
    EXPECT_EQ(vm->activeCount, pages(6000000));
    // Wired memory is the sum of KernelStack, PageTables and SUnreclaim: 20000 + 80000 + 300000 =
    // 400000 kB.
    EXPECT_EQ(vm->wireCount, pages(400000));
    EXPECT_EQ(vm->compressorPageCount, pages(400000));
    // Shared memory is part of Cached but not counted as inactive: 3000000 - 200000 = 2800000 kB.
    EXPECT_EQ(vm->inactiveCount, pages(2800000));
    EXPECT_EQ(vm->speculativeCount, pages(100000));
    EXPECT_EQ(stats.pageSize(), 4096u);

    TempDir empty;
    ProcHostStatistics missing(empty.path(), 4096);
    EXPECT_FALSE(missing.cpuLoadInfo());
    EXPECT_FALSE(missing.vmStatistics64());
}

TEST(ProcProcessTable, ListsProcessesWithNamesAndTaskInformation) {
    TempDir proc;
    // A command name may hold blanks and parentheses; the fields after it still parse.
    proc.write("42/stat",
               "42 (llama (server) x) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 7 0 12345 "
               "104857600 2560 18446744073709551615\n");
    proc.write("42/comm", "llama-server\n");
    proc.write("42/status", "Name:\tllama-server\nUid:\t501\t501\t501\t501\nGid:\t20\t20\t20\t20\n");
    proc.write("7/comm", "launchd\n");
    proc.write("self/stat", "ignored");
    proc.write("meminfo", kMemInfo);
    // 100 clock ticks a second and 4096-byte pages are fixed here, so the sums below do not depend
    // on the machine that runs the test.
    ProcProcessTable table(proc.path(), 100, 4096);

    // The order is by number, not by text, where "42" would come before "7". The entries "self"
    // and "meminfo" are left out because their names are not numbers.
    EXPECT_EQ(table.allPids(), (std::vector<pid_t>{7, 42}));
    EXPECT_EQ(table.name(42), "llama-server");
    EXPECT_EQ(table.name(7), "launchd");
    EXPECT_FALSE(table.name(99));

    auto task = table.taskInfo(42);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->threadCount, 7);
    // 250 user ticks at 100 a second are 2.5 seconds; the 50 system ticks of the next check are
    // half a second.
    EXPECT_EQ(task->totalUserNanoseconds, 2'500'000'000ull);
    EXPECT_EQ(task->totalSystemNanoseconds, 500'000'000ull);
    EXPECT_EQ(task->virtualSize, 104857600ull);
    EXPECT_EQ(task->residentSize, 2560ull * 4096);

    auto all = table.taskAllInfo(42);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->bsd.parentPid, 1);
    EXPECT_EQ(all->bsd.uid, 501u);
    EXPECT_EQ(all->bsd.gid, 20u);
    // This name is the text between the outer parentheses of the stat line, whereas name(42) above
    // gave "llama-server". The inner parentheses show that the name ends at the last closing one.
    EXPECT_EQ(all->bsd.name, "llama (server) x");
    EXPECT_EQ(all->bsd.startTicks, 12345u);
    EXPECT_FALSE(table.taskInfo(7)) << "a process without readable task figures has none";
}

TEST(ProcProcessTable, TaskFiguresComeFromAWholeLineOrNotAtAll) {
    TempDir proc;
    ProcProcessTable table(proc.path(), 100, 4096);
    // Ends exactly at the resident size, the last field the figures need, so a case can complete
    // the line, pad it or use a shorter one.
    const std::string head = "42 (worker) R 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 12345 104857600 2560";
    struct Case {
        std::string line;
        std::optional<std::int32_t> threads;
    };
    const Case cases[] = {
        {head + "\n", 3},
        // Longer than one short read: still read whole, not cut at the buffer.
        {head + std::string(6000, ' ') + " 7\n", 3},
        // Cut before the resident size: no figures rather than made-up ones.
        {"42 (worker) R 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 12345 104857600\n", std::nullopt},
        {"42 worker R 1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The table outlives the cases and only the file changes, so a figure kept from an earlier
        // case would be caught by the next one.
        proc.write("42/stat", c.line);
        const auto task = table.taskInfo(42);
        // Stops the test on a mismatch, because the checks below read both optionals.
        ASSERT_EQ(task.has_value(), c.threads.has_value()) << c.line.substr(0, 40);
        if (!task) continue;
        EXPECT_EQ(task->threadCount, *c.threads);
        EXPECT_EQ(task->residentSize, 2560ull * 4096);
        EXPECT_EQ(task->totalUserNanoseconds, 2'500'000'000ull);
    }
}

TEST(ProcProcessTable, ResidentBytesComeFromTheShortMemoryLine) {
    TempDir proc;
    ProcProcessTable table(proc.path(), 100, 4096);
    // The second field counts resident pages: 2560 pages of 4096 bytes are 10485760 bytes.
    proc.write("42/statm", "25600 2560 300 10 0 900 0\n");
    EXPECT_EQ(table.residentBytes(42), 2560ull * 4096);
    proc.write("42/statm", "25600\n");
    EXPECT_FALSE(table.residentBytes(42)) << "a cut line has no resident figure";
    proc.write("42/statm", "");
    EXPECT_FALSE(table.residentBytes(42));
    EXPECT_FALSE(table.residentBytes(43)) << "a process that is gone";
}

TEST(ProcProcessTable, OwnMemoryIsReadAgainFromItsHeldLineEachTime) {
    TempDir proc;
    const std::string own = std::to_string(::getpid()) + "/statm";
    proc.write(own, "25600 2560 300 10 0 900 0\n");
    ProcProcessTable table(proc.path(), 100, 4096);
    EXPECT_EQ(table.residentBytes(::getpid()), 2560ull * 4096);
    EXPECT_EQ(table.residentBytes(::getpid()), 2560ull * 4096) << "a second read starts from the line's start";
    proc.write(own, "25600 3000 300 10 0 900 0\n");
    EXPECT_EQ(table.residentBytes(::getpid()), 3000ull * 4096) << "the figure as it is now, not as first read";
    // 100 pages differ from the 3000 just read for this process, so an answer from the wrong line
    // could not pass.
    proc.write("42/statm", "25600 100 300 10 0 900 0\n");
    EXPECT_EQ(table.residentBytes(42), 100ull * 4096) << "another process's line is its own";
}

TEST(ProcProcessTable, ReadsCommandLinesAsTheKernelShowsThem) {
    using namespace std::string_literals;
    struct Case {
        std::string raw;  // the "cmdline" file
        std::vector<std::string> arguments;
        std::string joined;
    };
    // The s suffix keeps the zero bytes, at which a plain literal would end when made into a
    // string. Each zero ends one argument, so the four after the nginx title give the title and
    // three empty arguments. joined() puts one blank between arguments and drops empty ones at the
    // end, yet keeps those in the middle, hence the two blanks in "tool  last".
    const Case cases[] = {
        {"/usr/local/quillmar/battery\0maintain_synchronous\0"
         "80\0"s,
         {"/usr/local/quillmar/battery", "maintain_synchronous", "80"},
         "/usr/local/quillmar/battery maintain_synchronous 80"},
        {"sh\0-c\0echo a  b\0"s, {"sh", "-c", "echo a  b"}, "sh -c echo a  b"},  // blanks inside stay
        {"tool\0\0last\0"s, {"tool", "", "last"}, "tool  last"},                 // an empty argument
        {"tool\0\0"s, {"tool", ""}, "tool"},                                     // …at the end
        {"nginx: worker process\0\0\0\0"s, {"nginx: worker process", "", "", ""}, "nginx: worker process"},
        {"rewritten without an end"s, {"rewritten without an end"}, "rewritten without an end"},
        {""s, {}, ""},  // a kernel thread
    };
    for (const auto& c : cases) {
        TempDir proc;
        proc.write("42/cmdline", c.raw);
        auto line = ProcProcessTable(proc.path()).commandLine(42);
        ASSERT_TRUE(line) << c.joined;
        EXPECT_EQ(line->arguments, c.arguments) << c.joined;
        EXPECT_EQ(line->joined(), c.joined);
    }

    TempDir proc;
    // One byte over the limit is already refused; the text is not cut to fit.
    proc.write("43/cmdline", std::string(ProcProcessTable::kMaxCommandLineBytes + 1, 'x'));
    EXPECT_FALSE(ProcProcessTable(proc.path()).commandLine(43)) << "larger than any exec allows";
    EXPECT_FALSE(ProcProcessTable(proc.path()).commandLine(44)) << "gone";
}

TEST(ProcProcessTable, SeesThisProcessOnTheRealHost) {
    ProcProcessTable table;
    const auto pids = table.allPids();
    EXPECT_TRUE(std::find(pids.begin(), pids.end(), ::getpid()) != pids.end());
    auto task = table.taskAllInfo(::getpid());
    ASSERT_TRUE(task);
    EXPECT_GE(task->task.threadCount, 1);
    EXPECT_EQ(task->bsd.uid, ::getuid());
    EXPECT_TRUE(table.name(::getpid()));
    auto line = table.commandLine(::getpid());
    ASSERT_TRUE(line);
    ASSERT_FALSE(line->arguments.empty());
    // Only the file name is looked for, since the first argument may be a relative path while the
    // link in /proc holds the full one.
    const auto program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_NE(line->arguments.front().find(program), std::string::npos) << line->joined();
}

}  // namespace
}  // namespace quillmar::platform
