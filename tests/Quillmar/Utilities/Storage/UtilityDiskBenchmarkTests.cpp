// The disk benchmark and the health probes, on the in-memory volumes with scripted scratch
// files and a manual clock, and for real on the test's folder and on a loop mount.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>

#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/SystemStorageVolumes.h"
#include "tests/support/LoopMount.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using platform::ScratchFileOpening;
using platform::StorageVolume;
using utilities::UtilityError;
using utilities::storage::UtilityCancellationError;
using utilities::storage::UtilityDiskBenchmark;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityStorageController;

// The constant is an unsigned 64-bit value, so products such as 20 * MiB keep that width;
// comparisons with the signed byte counts of the benchmark need the casts seen below.
constexpr std::uint64_t MiB = 1 << 20;

// A scratch file whose transfers follow a script (a count, or -1 with an error number) and
// otherwise move whole blocks, advancing the clock by `perBlock` each time.
struct ScriptedFile final : platform::ScratchFile {
    // One scripted answer to a transfer call. The count is returned exactly as given, so it may be
    // short, zero or -1, and the error goes into errno with it, as 0 when the step names none.
    struct Step {
        long count;
        int error = 0;
    };
    // Left null, no time passes during transfers, which is how a test gets a phase of zero length.
    platform::ManualClock* clock = nullptr;
    std::chrono::milliseconds perBlock{0};
    // Writes and reads are scripted apart and used up from the front. Once a script is empty, each
    // further call moves the full size asked for, so a test lists only the calls that matter to
    // it.
    std::deque<Step> writes, reads;
    bool flushes = true, rewinds = true;
    // Set by the destructor. The test gives its file away when the benchmark opens it, so this
    // flag is what still tells the test that the file was closed; the bool pointed to must outlive
    // the file.
    bool* closed = nullptr;
    std::function<void()> onRead;

    ~ScriptedFile() override {
        if (closed) *closed = true;
    }
    // Time is charged before the script is looked at, so a failed or interrupted call costs as
    // much as a full block. With 10 ms per block, an EINTR step adds 10 ms to the phase although
    // it moves nothing.
    long next(std::deque<Step>& script, std::size_t size) {
        if (clock) clock->advance(perBlock);
        if (script.empty()) return static_cast<long>(size);
        const auto step = script.front();
        script.pop_front();
        errno = step.error;
        return step.count;
    }
    long write(const std::byte*, std::size_t size) override { return next(writes, size); }
    long read(std::byte*, std::size_t size) override {
        // The hook runs before the count is chosen, so whatever it triggers happens while the
        // benchmark is still inside this read.
        if (onRead) onRead();
        return next(reads, size);
    }
    bool flush() override { return flushes; }
    bool rewind() override { return rewinds; }
};

// One external volume, device 8:17, on a simulation that serves both as the volume list and as the
// source of device data. Tests change the capacity, the scratch file or the mount behind the
// benchmark's back and look at what `run` makes of it.
class DiskBenchmarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage.mount({.mountPoint = "/media/Stick",
                       .device = ::makedev(8, 17),
                       .source = "/dev/sdb1",
                       .fileSystemType = "exfat",
                       .name = "Stick",
                       .internal = false,
                       .local = true});
        // Taken from the controller rather than written by hand, because the benchmark refuses a
        // volume that differs from the one listed now, even in its name alone.
        volume = controller.externalVolumes().at(0);
        setFree(20 * MiB);  // 70 % of it is 14 MiB
    }

    // Sets the read-only flag explicitly even when it is false: a capacity that leaves the flag
    // unset counts as not writable, and `run` would refuse it.
    void setFree(std::uint64_t bytes, bool readOnly = false) {
        storage.setCapacity(::makedev(8, 17), platform::VolumeCapacity{.availableBytes = bytes, .readOnly = readOnly});
    }

    // The next scratch file opened is `file`; counts the openings.
    void useFile(std::unique_ptr<ScriptedFile> file) {
        // The shared pointer makes the callback copyable although it holds a move-only file. The
        // first opening moves the file out, so a second one would be handed a null file; a test
        // that runs the benchmark again calls this again first.
        auto shared = std::make_shared<std::unique_ptr<ScriptedFile>>(std::move(file));
        storage.setScratchFiles([this, shared](const StorageVolume&, const std::string& name) {
            ++openings;
            names.push_back(name);
            return ScratchFileOpening{.file = std::move(*shared)};
        });
    }

    // Runs the benchmark and hands back the text of its error, checking the error's type name and
    // code on the way. Success gives "(no error)", so a missing failure shows up as a plain string
    // mismatch. An exception of an unrelated type, such as std::system_error, is not caught here.
    std::string failure(int sizeMiB = 512) {
        try {
            benchmark.run(volume, sizeMiB, {});
        } catch (const UtilityError& error) {
            EXPECT_EQ(error.typeName(), "DiskBenchmark");
            EXPECT_EQ(error.code(), 1);
            return error.what();
        }
        return "(no error)";
    }

    // Members are built in the order written, and the controller and the benchmark take the ones
    // above them as arguments, so storage, runner and clock must stay first.
    platform::SimulatedStorage storage;
    RecordingProcessRunner runner;
    platform::ManualClock clock;
    UtilityStorageController controller{storage, storage, runner};
    UtilityDiskBenchmark benchmark{controller, storage, storage, clock};
    UtilityExternalVolume volume;
    // Counts scratch files asked for, which lets a test show that a refusal came before the disk
    // was touched.
    int openings = 0;
    std::vector<std::string> names;
};

TEST(DiskBenchmarkBudget, IsTheSizeAskedForAtMostSeventyPercentOfTheFreeSpaceInWholeMiB) {
    struct Case {
        std::optional<std::uint64_t> free;
        int size;
        std::int64_t bytes;
    };
    // With 1 GiB free, 70 % is 716.8 MiB and is cut to 716, below the 2048 asked for. With 64 GiB
    // free, 70 % is far above either size, so the size asked for wins. With 1 MiB free, 0.7 MiB is
    // cut to 0, and unknown free space also gives 0.
    const Case cases[] = {
        {std::uint64_t{1} << 30, 2048, 716 * static_cast<std::int64_t>(MiB)},
        {std::uint64_t{64} << 30, 2048, 2048 * static_cast<std::int64_t>(MiB)},
        {std::uint64_t{64} << 30, 512, 512 * static_cast<std::int64_t>(MiB)},
        {MiB, 512, 0},
        {0, 512, 0},
        {std::nullopt, 512, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtilityDiskBenchmark::budget(c.free, c.size), c.bytes) << c.free.value_or(0) << " " << c.size;
}

TEST_F(DiskBenchmarkTest, MeasuresWriteThenReadWithProgressEveryEightMiB) {
    auto file = std::make_unique<ScriptedFile>();
    file->clock = &clock;
    file->perBlock = std::chrono::milliseconds(10);
    // A short write goes on where it stopped; an interrupted one is retried.
    file->writes = {{512 * 1024}, {512 * 1024}, {-1, EINTR}};
    useFile(std::move(file));
    std::vector<std::pair<double, std::string>> reports;
    // 2048 MiB is asked for, but the 20 MiB free limit the run to 14 MiB.
    const auto result = benchmark.run(volume, 2048, [&](double fraction, const std::string& stage) {
        reports.push_back({fraction, stage});
    });

    EXPECT_EQ(result.measuredBytes, static_cast<std::int64_t>(14 * MiB));
    // 16 write calls and 14 reads of 10 ms each.
    EXPECT_NEAR(result.writeMBs, 14.0 * MiB / 1e6 / 0.16, 1e-6);
    // Speeds are in decimal megabytes: 14 MiB is 14.680064 MB, which gives 104.8576 MB/s over 0.14
    // s here and 91.7504 MB/s over the 0.16 s of writing.
    EXPECT_NEAR(result.readMBs, 14.0 * MiB / 1e6 / 0.14, 1e-6);
    ASSERT_EQ(reports.size(), 2u) << "8 MiB of 14 in each phase; nothing forced at a phase's end";
    // Writing fills the first half of the progress and reading the second. After 8 of 14 MiB that
    // is about 0.286 while writing and 0.786 while reading.
    EXPECT_DOUBLE_EQ(reports[0].first, 8.0 / 14.0 * 0.5);
    EXPECT_EQ(reports[0].second, "쓰기 측정 중");
    EXPECT_DOUBLE_EQ(reports[1].first, 0.5 + 8.0 / 14.0 * 0.5);
    EXPECT_EQ(reports[1].second, "읽기 측정 중");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".quillmar-benchmark-"));
    // A UUID in text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(names[0].size(), std::string(".quillmar-benchmark-").size() + 36);
    EXPECT_EQ(names[0], [&] {
        // Raises the whole name to upper case and then puts the 20-character prefix back in lower
        // case. The result equals the name only if nothing after the prefix was a lower-case
        // letter. The cast to unsigned char is needed because toupper is undefined for negative
        // values.
        std::string upper = names[0];
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper.replace(0, 20, ".quillmar-benchmark-");
    }()) << "the UUID in upper case";
}

TEST_F(DiskBenchmarkTest, APhaseFasterThanTheClockStillGivesAFiniteSpeed) {
    // The file has no clock, so both phases take zero time by the manual clock. The speed expected
    // below is what an elapsed time of one microsecond gives, about 14.68 million MB/s, in place
    // of a division by zero.
    useFile(std::make_unique<ScriptedFile>());
    const auto result = benchmark.run(volume, 512, {});
    EXPECT_TRUE(std::isfinite(result.writeMBs));
    EXPECT_NEAR(result.readMBs, 14.0 * MiB / 1e6 / 0.000001, 1e-3);
}

TEST_F(DiskBenchmarkTest, RefusesBeforeAnyFileIsMade) {
    // One file serves the whole test. None of the refusals may use it up, which the single success
    // further down and the count of one opening confirm.
    useFile(std::make_unique<ScriptedFile>());
    EXPECT_EQ(failure(1000), "지원하지 않는 측정 크기입니다.");
    setFree(MiB);
    EXPECT_EQ(failure(), "측정에 필요한 여유 공간이 부족하거나 읽기 전용 디스크입니다.");
    setFree(20 * MiB, true);
    EXPECT_EQ(failure(), "측정에 필요한 여유 공간이 부족하거나 읽기 전용 디스크입니다.");
    // The read-only flag is left unset here. Not knowing whether the disk can be written is
    // refused with the same message as a read-only one.
    storage.setCapacity(::makedev(8, 17), platform::VolumeCapacity{.availableBytes = 20 * MiB});
    EXPECT_EQ(failure(), "측정에 필요한 여유 공간이 부족하거나 읽기 전용 디스크입니다.") << "writability unknown";
    // A capacity that cannot be read is not turned into a UtilityError; the system error itself
    // comes through, so `failure` cannot be used for it.
    storage.setCapacity(::makedev(8, 17), std::make_error_code(std::errc::io_error));
    EXPECT_THROW(benchmark.run(volume, 512, {}), std::system_error);
    setFree(20 * MiB);
    EXPECT_EQ(failure(), "(no error)");
    EXPECT_EQ(openings, 1);

    // Same id and same path, but another name: the volume given no longer equals the listed one,
    // and that is enough to refuse.
    auto renamed = volume;
    renamed.name = "Other";
    // The inner handler checks the message and throws the error on, so the outer macro can still
    // check its type. If nothing is thrown, the outer macro fails the test.
    EXPECT_THROW(
        {
            try {
                benchmark.run(renamed, 512, {});
            } catch (const UtilityError& error) {
                EXPECT_STREQ(error.what(), "디스크 연결이 바뀌었습니다. 다시 선택해 주세요.");
                throw;
            }
        },
        UtilityError);
    storage.unmount(::makedev(8, 17));
    EXPECT_EQ(failure(), "디스크 연결이 바뀌었습니다. 다시 선택해 주세요.");
}

TEST_F(DiskBenchmarkTest, EachFailureOfTheScratchFileOrTheTransferHasItsMessage) {
    using Failure = ScratchFileOpening::Failure;
    // Inside this test the name means this table and hides the fixture's counter.
    const std::pair<Failure, std::string> openings[] = {
        {Failure::folder, "디스크를 열 수 없습니다."},
        {Failure::create, "측정 파일을 만들 수 없습니다."},
        {Failure::unlink, "임시 파일 정리에 실패했습니다. 측정을 중단합니다."},
        {Failure::uncached, "이 디스크에서는 캐시를 제외한 측정을 지원하지 않습니다."},
    };
    for (const auto& [failed, message] : openings) {
        // The error number is the same in each round, so the message can only come from the kind
        // of failure.
        storage.setScratchFiles([failed](const StorageVolume&, const std::string&) {
            return ScratchFileOpening{.failure = failed, .errorNumber = EINVAL};
        });
        EXPECT_EQ(failure(), message);
    }

    const std::string transfer = "디스크 읽기·쓰기가 중단되었습니다. 연결과 여유 공간을 확인해 주세요.";
    struct Case {
        const char* what;
        std::function<void(ScriptedFile&)> script;
        std::string message;
    };
    const Case cases[] = {
        {"a write of nothing",
         [](ScriptedFile& f) {
             // One full block, then a count of zero. Zero is not an interruption to be retried: it
             // ends the run, which could otherwise go round for good without moving a byte.
             f.writes = {{MiB}, {0}};
         },
         transfer},
        {"a failed write",
         [](ScriptedFile& f) {
             f.writes = {{-1, EIO}};
         },
         transfer},
        {"a failed read",
         [](ScriptedFile& f) {
             f.reads = {{MiB}, {-1, EIO}};
         },
         transfer},
        {"a read of nothing", [](ScriptedFile& f) { f.reads = {{0}}; }, transfer},
        {"no flush", [](ScriptedFile& f) { f.flushes = false; },
         "디스크의 쓰기 완료를 확인할 수 없어 결과를 표시하지 않습니다."},
        {"no seek", [](ScriptedFile& f) { f.rewinds = false; }, "읽기 측정을 준비할 수 없습니다."},
    };
    for (const auto& c : cases) {
        auto file = std::make_unique<ScriptedFile>();
        // The flag lives for one round. The benchmark owns the file once it is opened and destroys
        // it before `failure` returns, so the destructor writes to a flag that still exists.
        bool closed = false;
        file->closed = &closed;
        c.script(*file);
        useFile(std::move(file));
        EXPECT_EQ(failure(), c.message) << c.what;
        EXPECT_TRUE(closed) << c.what << ": the file is closed on the way out";
    }
}

TEST_F(DiskBenchmarkTest, CancellingDuringTheReadClosesTheFileAndThrowsCancellation) {
    std::stop_source stop;
    auto file = std::make_unique<ScriptedFile>();
    bool closed = false;
    file->closed = &closed;
    // The stop is asked for from within the first read. Writing is over by then and 13 of the 14
    // blocks are still unread, so the cancellation has to be noticed inside the read phase.
    file->onRead = [&] { stop.request_stop(); };
    useFile(std::move(file));
    EXPECT_THROW(benchmark.run(volume, 512, {}, stop.get_token()), UtilityCancellationError);
    EXPECT_TRUE(closed);
}

TEST_F(DiskBenchmarkTest, HealthReadsTheDrivesRecordAndTheLink) {
    const auto device = ::makedev(8, 17);
    struct Case {
        const char* what;
        std::optional<platform::DiskSmart> smart;
        platform::DiskLink link;
        UtilityDiskBenchmark::Health health;
    };
    // Powered-on time is cut to whole hours: 7259 s is 2 h. 300 K becomes 26.85 °C, while 480 K
    // would be 206.85 °C and is dropped; the drive's own sensor is then tried and held to the same
    // limits. A record that does not say whether the drive is failing gives the dash, as no record
    // does.
    const Case cases[] = {
        {"a sound drive on USB 3",
         platform::DiskSmart{.failing = false, .powerOnSeconds = 7200 + 59, .temperatureKelvin = 300},
         {.usbLinkMbps = 5000, .protocol = "USB"},
         {.hours = 2, .status = "정상 (SMART)", .linkMbps = 5000, .temperatureCelsius = 300 - 273.15}},
        {"a failing drive",
         platform::DiskSmart{.failing = true},
         {},
         {.hours = {}, .status = "이상 감지 (SMART)", .linkMbps = {}, .temperatureCelsius = {}}},
        {"no record, the drive's own sensor",
         std::nullopt,
         {.temperatureCelsius = 41},
         {.hours = {}, .status = "—", .linkMbps = {}, .temperatureCelsius = 41}},
        {"an impossible reading, and a sensor that is no better",
         platform::DiskSmart{.temperatureKelvin = 480},
         {.temperatureCelsius = -273.15},
         {.hours = {}, .status = "—", .linkMbps = {}, .temperatureCelsius = {}}},
    };
    for (const auto& c : cases) {
        // Both sources are set in each round, so no value from the case before can leak into this
        // one.
        storage.setSmart(device, c.smart);
        storage.setLink(device, c.link);
        const auto health = benchmark.health(volume);
        ASSERT_TRUE(health) << c.what;
        EXPECT_EQ(health->status, c.health.status) << c.what;
        EXPECT_EQ(health->hours, c.health.hours) << c.what;
        EXPECT_EQ(health->linkMbps, c.health.linkMbps) << c.what;
        // This must stop the test on a mismatch, because the comparison below reads both optionals
        // once one of them is known to hold a value.
        ASSERT_EQ(health->temperatureCelsius.has_value(), c.health.temperatureCelsius.has_value()) << c.what;
        if (health->temperatureCelsius) {
            EXPECT_NEAR(*health->temperatureCelsius, *c.health.temperatureCelsius, 1e-9) << c.what;
        }
    }
    storage.setLink(device, {.protocol = "USB"});
    EXPECT_EQ(benchmark.connection(volume), "USB");
    storage.setLink(device, {});
    EXPECT_EQ(benchmark.connection(volume), "조회 불가");
    storage.setCapacity(device, platform::VolumeCapacity{.availableBytes = 3 * MiB, .totalBytes = 8 * MiB});
    // The total comes first and the free space second. A missing total is reported as 0, while a
    // failed query gives no capacity at all.
    EXPECT_EQ(benchmark.capacity(volume), (UtilityDiskBenchmark::Capacity{8 * MiB, 3 * MiB}));
    storage.setCapacity(device, platform::VolumeCapacity{.availableBytes = 3 * MiB});  // no size given
    EXPECT_EQ(benchmark.capacity(volume), (UtilityDiskBenchmark::Capacity{0, 3 * MiB}));
    storage.setCapacity(device, std::make_error_code(std::errc::io_error));
    EXPECT_FALSE(benchmark.capacity(volume));

    // Remounted elsewhere: not this volume's health any more.
    auto moved = *storage.mountedVolumes();
    // The entry was copied before the unmount and comes back with only its mount point changed.
    // The device is the same, so it is the path that no longer matches the volume the test holds.
    storage.unmount(device);
    moved[0].mountPoint = "/media/Elsewhere";
    storage.mount(moved[0]);
    EXPECT_FALSE(benchmark.health(volume));
    EXPECT_EQ(benchmark.connection(volume), "조회 불가");
    EXPECT_FALSE(benchmark.capacity(volume));
}

TEST(DiskTemperature, AcceptsOnlyWhatADriveCanReport) {
    // The accepted range is -40 to 200 °C with both ends included: 233.15 K and 473.15 K pass,
    // while 233 K, or -40.15 °C, does not. NaN, infinity and a missing reading give no
    // temperature.
    EXPECT_NEAR(*UtilityDiskBenchmark::temperature(300), 26.85, 1e-9);
    EXPECT_NEAR(*UtilityDiskBenchmark::temperature(233.15), -40, 1e-9);
    EXPECT_NEAR(*UtilityDiskBenchmark::temperature(473.15), 200, 1e-9);
    for (const double kelvin : {480.0, 0.0, 233.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(UtilityDiskBenchmark::temperature(kelvin)) << kelvin;
    EXPECT_FALSE(UtilityDiskBenchmark::temperature(std::nullopt));
}

// The real scratch file on the test's own folder, listed as a volume of the simulation.
TEST(DiskBenchmarkOnDisk, MeasuresTheTestFolderUncachedAndLeavesNothing) {
    TempDir dir;
    fs::create_directories(dir / "Volume");
    platform::SimulatedStorage storage;
    platform::SystemStorageVolumes system;
    const StorageVolume mounted{
        .mountPoint = dir / "Volume", .device = 77, .name = "Volume", .internal = false, .local = true};
    storage.mount(mounted);
    // 70 % of 40 MiB is 28 MiB, so the stated capacity, not the real free space, decides how much
    // is written to the test's folder.
    storage.setCapacity(77, platform::VolumeCapacity{.availableBytes = 40 * MiB, .readOnly = false});
    storage.setScratchFiles(
        [&](const StorageVolume& volume, const std::string& name) { return system.openScratchFile(volume, name); });
    RecordingProcessRunner runner;
    UtilityStorageController controller(storage, storage, runner);
    UtilityDiskBenchmark benchmark(controller, storage, storage, platform::SystemClock::shared());
    try {
        const auto result = benchmark.run(controller.externalVolumes().at(0), 512, {});
        EXPECT_EQ(result.measuredBytes, static_cast<std::int64_t>(28 * MiB));
        EXPECT_GT(result.writeMBs, 0);
        EXPECT_GT(result.readMBs, 0);
    } catch (const UtilityError& error) {
        // Only this refusal skips the test. Any other error is thrown on and fails it.
        if (std::string(error.what()) == "이 디스크에서는 캐시를 제외한 측정을 지원하지 않습니다.")
            GTEST_SKIP() << "the test folder's file system refuses uncached access, and says so";
        throw;
    }
    EXPECT_TRUE(fs::is_empty(dir / "Volume"));
}

TEST(DiskBenchmarkOnALoopMount, MeasuresAndCanBeCancelled) {
    TempDir dir;
    LoopMount loop(dir.path(), 32);
    if (!loop.mounted()) GTEST_SKIP() << *loop.skipReason();
    platform::SystemStorageVolumes volumes;
    platform::SimulatedStorage devices;
    RecordingProcessRunner runner;
    UtilityStorageController controller(volumes, devices, runner);
    UtilityDiskBenchmark benchmark(controller, volumes, devices, platform::SystemClock::shared());
    const auto listed = controller.externalVolumes();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const UtilityExternalVolume& volume) { return volume.url == loop.mountPoint(); });
    ASSERT_NE(it, listed.end());

    const auto result = benchmark.run(*it, 512, {});
    // The free space of a freshly made file system is not known in advance, so the test asks for
    // some amount in whole MiB rather than an exact figure.
    EXPECT_GT(result.measuredBytes, 0);
    EXPECT_EQ(result.measuredBytes % static_cast<std::int64_t>(MiB), 0);
    EXPECT_GT(result.writeMBs, 0);
    EXPECT_GT(result.readMBs, 0);
    EXPECT_TRUE(fs::is_empty(loop.mountPoint() / "lost+found"));

    std::stop_source stop;
    // Progress is first reported after 8 MiB of writing, so the stop arrives during the write
    // phase, with a real scratch file open on the volume.
    EXPECT_THROW(benchmark.run(
                     *it, 512, [&](double, const std::string&) { stop.request_stop(); }, stop.get_token()),
                 UtilityCancellationError);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(loop.mountPoint())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"lost+found"}) << "nothing remains on the volume";
    // The device side is a simulation with nothing set for this volume, so there is no drive
    // record and the status is the dash.
    const auto health = benchmark.health(*it);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, "—");
    EXPECT_EQ(benchmark.connection(*it), "Disk Image");
    const auto capacity = benchmark.capacity(*it);
    ASSERT_TRUE(capacity);
    EXPECT_GT(capacity->totalBytes, capacity->availableBytes);
    EXPECT_GT(capacity->availableBytes, 0u);
}

}  // namespace
}  // namespace quillmar::testing
