/*
 * Measures the write and read speed of an external volume and looks up its health, capacity and
 * connection. Every call that takes a volume first resolves it through mountedVolume, so a volume
 * that has gone gives an error or an absent answer. A run has a fixed order: check volume, free
 * space and size, open the scratch file, write, flush, rewind, read. budget fixes the byte count
 * for both passes, which share one memory block, and failures leave as exceptions.
 */
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::storage {
namespace {

// These texts also serve as lookup keys: the model passes the text of a DiskBenchmark error to its
// localizer, so rewording one here means rewording the key there too.
constexpr auto kChangedMessage = "디스크 연결이 바뀌었습니다. 다시 선택해 주세요.";
constexpr auto kSizeMessage = "지원하지 않는 측정 크기입니다.";
constexpr auto kSpaceMessage = "측정에 필요한 여유 공간이 부족하거나 읽기 전용 디스크입니다.";
constexpr auto kOpenMessage = "디스크를 열 수 없습니다.";
constexpr auto kCreateMessage = "측정 파일을 만들 수 없습니다.";
constexpr auto kUnlinkMessage = "임시 파일 정리에 실패했습니다. 측정을 중단합니다.";
constexpr auto kUncachedMessage = "이 디스크에서는 캐시를 제외한 측정을 지원하지 않습니다.";
constexpr auto kTransferMessage = "디스크 읽기·쓰기가 중단되었습니다. 연결과 여유 공간을 확인해 주세요.";
constexpr auto kFlushMessage = "디스크의 쓰기 완료를 확인할 수 없어 결과를 표시하지 않습니다.";
constexpr auto kSeekMessage = "읽기 측정을 준비할 수 없습니다.";

// The limits equal -40 °C and 200 °C; both ends are accepted.
constexpr double kLowestKelvin = 233.15;
constexpr double kHighestKelvin = 473.15;

// The domain given here is how the model recognises the benchmark's own errors. Being noreturn, it
// also lets the switch in run do without breaks after it.
[[noreturn]] void fail(const char* message) {
    throw UtilityError(std::string(UtilityDiskBenchmark::errorDomain), 1, message);
}

// Cancellation has its own exception type so that a caller can tell it from a failed measurement.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw UtilityCancellationError();
}

// Memory from aligned_alloc has to go back through free, not delete.
struct FreeAligned {
    void operator()(std::byte* block) const { std::free(block); }
};

// The one block every write and read goes through: aligned for uncached access, random so
// that no layer on the way can compress it.
std::unique_ptr<std::byte, FreeAligned> randomBlock() {
    auto* raw = static_cast<std::byte*>(std::aligned_alloc(platform::ScratchFile::alignment,
                                                           static_cast<std::size_t>(UtilityDiskBenchmark::blockBytes)));
    if (raw == nullptr) throw std::bad_alloc();
    std::unique_ptr<std::byte, FreeAligned> block(raw);
    const auto size = static_cast<std::size_t>(UtilityDiskBenchmark::blockBytes);
    // Zeroing first gives every byte a defined value, even if getrandom stops before the block is
    // full.
    std::memset(raw, 0, size);
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom may return fewer bytes than asked, so each turn continues at the first
        // unfilled byte.
        const ssize_t got = ::getrandom(raw + filled, size - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return block;
}

}  // namespace

UtilityDiskBenchmark::UtilityDiskBenchmark(const UtilityStorageController& storage,
                                           const platform::StorageVolumes& volumes, platform::StorageDevices& devices,
                                           const platform::Clock& clock)
    : storage_(storage), volumes_(volumes), devices_(devices), clock_(clock) {}

std::int64_t UtilityDiskBenchmark::budget(std::optional<std::uint64_t> availableBytes, int sizeMiB) {
    if (!availableBytes || *availableBytes < 1) return 0;
    // Dividing before multiplying keeps the product within 64 bits. With 500,000,000 bytes free
    // the share is 350,000,000, which the last line rounds down to 333 whole blocks, 349,175,808
    // bytes. A share below one block becomes 0, which run refuses.
    const std::uint64_t share = (*availableBytes / 10) * 7;
    const std::uint64_t asked = static_cast<std::uint64_t>(sizeMiB) * static_cast<std::uint64_t>(blockBytes);
    const std::uint64_t bytes = std::min(share, asked);
    return static_cast<std::int64_t>(bytes - bytes % static_cast<std::uint64_t>(blockBytes));
}

UtilityDiskBenchmark::Result UtilityDiskBenchmark::run(const UtilityExternalVolume& volume, int sizeMiB,
                                                       const Progress& progress, std::stop_token stop) const {
    const auto listed = storage_.externalVolumes();
    const auto mounted = storage_.mountedVolume(volume);
    // The caller's volume may be out of date, so it must still be in the current list and also
    // resolve to a mount; everything after this uses the resolved one.
    if (std::find(listed.begin(), listed.end(), volume) == listed.end() || !mounted) fail(kChangedMessage);

    const auto capacity = volumes_.capacity(*mounted);
    if (const auto* error = std::get_if<std::error_code>(&capacity)) throw std::system_error(*error);
    const auto& free = std::get<platform::VolumeCapacity>(capacity);
    // Has to come before budget, whose cast to unsigned would turn a negative size into a huge
    // one.
    if (!isAllowedSize(sizeMiB)) fail(kSizeMessage);
    const std::int64_t total = budget(free.availableBytes, sizeMiB);
    // A volume that does not say whether it is read-only is treated as read-only.
    if (free.readOnly.value_or(true) || total == 0) fail(kSpaceMessage);

    auto opening = volumes_.openScratchFile(*mounted, std::string(fileNamePrefix) + shared::Uuid::random().string());
    switch (opening.failure) {
        case platform::ScratchFileOpening::Failure::none:
            break;
        case platform::ScratchFileOpening::Failure::folder:
            fail(kOpenMessage);
        case platform::ScratchFileOpening::Failure::create:
            fail(kCreateMessage);
        case platform::ScratchFileOpening::Failure::unlink:
            fail(kUnlinkMessage);
        case platform::ScratchFileOpening::Failure::uncached:
            fail(kUncachedMessage);
    }
    // The file has no name on the volume; closing it (on every way out) frees its blocks.
    const std::unique_ptr<platform::ScratchFile> file = std::move(opening.file);
    const auto block = randomBlock();

    // Moves total bytes in one direction, one block at a time at most. Each pass fills half of the
    // progress scale, starting at base: 128 of 512 MiB read gives 0.5 + 0.25 * 0.5 = 0.625.
    const auto transfer = [&](bool writing, const std::string& stage, double base) {
        std::int64_t done = 0;
        while (done < total) {
            checkCancellation(stop);
            const auto size = static_cast<std::size_t>(std::min(total - done, blockBytes));
            const long count = writing ? file->write(block.get(), size) : file->read(block.get(), size);
            // An interrupted call moved nothing, so it is repeated, after another look at the stop
            // token.
            if (count < 0 && errno == EINTR) continue;
            // A short transfer goes on where it stopped; none at all means the disk is gone
            // or full.
            if (count <= 0) fail(kTransferMessage);
            done += count;
            // Reports come only when done is a multiple of 8 MiB, so a pass of 333 MiB reports
            // last at 328.
            if (done % progressStepBytes == 0 && progress)
                progress(base + static_cast<double>(done) / static_cast<double>(total) * 0.5, stage);
        }
    };

    const double t0 = clock_.uptimeSeconds();
    transfer(true, std::string(writeStage), 0.0);
    // The flush lies inside the timed span; without it, data the drive has not yet confirmed would
    // count as written.
    if (!file->flush()) fail(kFlushMessage);
    checkCancellation(stop);
    // The lower bound prevents a division by zero when the clock shows no advance.
    const double writeSeconds = std::max(clock_.uptimeSeconds() - t0, shortestPhaseSeconds);
    if (!file->rewind()) fail(kSeekMessage);

    // Taken after the rewind, so that seeking counts towards neither phase.
    const double t2 = clock_.uptimeSeconds();
    const double writeMBs = static_cast<double>(total) / 1'000'000.0 / writeSeconds;
    transfer(false, std::string(readStage), 0.5);
    // The loop checks before each block, so a stop during the last one is caught only here.
    checkCancellation(stop);
    const double readSeconds = std::max(clock_.uptimeSeconds() - t2, shortestPhaseSeconds);
    return Result{.measuredBytes = total,
                  .writeMBs = writeMBs,
                  .readMBs = static_cast<double>(total) / 1'000'000.0 / readSeconds};
}

std::optional<double> UtilityDiskBenchmark::temperature(std::optional<double> kelvin) {
    // NaN passes both range comparisons, hence the separate finiteness test. 310.15 K is accepted
    // and gives 37 °C.
    if (!kelvin || !std::isfinite(*kelvin) || *kelvin < kLowestKelvin || *kelvin > kHighestKelvin) return std::nullopt;
    return *kelvin - 273.15;
}

std::optional<UtilityDiskBenchmark::Health> UtilityDiskBenchmark::health(const UtilityExternalVolume& volume) const {
    // A volume mounted elsewhere by now is another volume's business.
    const auto mounted = storage_.mountedVolume(volume);
    if (!mounted) return std::nullopt;
    const auto smart = devices_.smart(*mounted);
    const auto link = volumes_.link(*mounted);
    Health health;
    health.status = std::string(unknownStatus);
    // An absent verdict differs from a good one: the status then stays unknown.
    if (smart && smart->failing) health.status = std::string(*smart->failing ? failingStatus : verifiedStatus);
    // Whole hours, rounded down: 7199 seconds give 1.
    if (smart && smart->powerOnSeconds) health.hours = *smart->powerOnSeconds / 3600;
    health.linkMbps = link.usbLinkMbps;
    health.temperatureCelsius = temperature(smart ? smart->temperatureKelvin : std::nullopt);
    // Used when SMART gives no temperature or an implausible one. Converting to kelvin and back
    // puts this reading through the same range check.
    if (!health.temperatureCelsius && link.temperatureCelsius)
        health.temperatureCelsius = temperature(*link.temperatureCelsius + 273.15);
    return health;
}

std::optional<UtilityDiskBenchmark::Capacity> UtilityDiskBenchmark::capacity(
    const UtilityExternalVolume& volume) const {
    const auto mounted = storage_.mountedVolume(volume);
    if (!mounted) return std::nullopt;
    const auto read = volumes_.capacity(*mounted);
    // A read error becomes an absent answer here, whereas run throws it.
    const auto* figures = std::get_if<platform::VolumeCapacity>(&read);
    if (!figures) return std::nullopt;
    return Capacity{figures->totalBytes.value_or(0), figures->availableBytes.value_or(0)};
}

std::string UtilityDiskBenchmark::connection(const UtilityExternalVolume& volume) const {
    const auto mounted = storage_.mountedVolume(volume);
    if (!mounted) return std::string(unavailableConnection);
    return volumes_.link(*mounted).protocol.value_or(std::string(unavailableConnection));
}

}  // namespace quillmar::utilities::storage
