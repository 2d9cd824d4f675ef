#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/core/Clock.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::utilities::storage {

// Thrown by a measurement that was cancelled; nothing of it remains on the volume.
class UtilityCancellationError : public UtilityError {
public:
    UtilityCancellationError() : UtilityError("CancellationError", 1, "The operation was cancelled.") {}
};

// Measures and inspects one external volume. Every member blocks (file input and output, the
// disk service): call them off the main queue.
class UtilityDiskBenchmark {
public:
    struct Result {
        std::int64_t measuredBytes = 0;  // written and then read; a whole number of MiB
        double writeMBs = 0;             // 10^6 bytes per second
        double readMBs = 0;

        bool operator==(const Result&) const = default;
    };

    struct Health {
        std::optional<std::uint64_t> hours{};  // power-on hours
        std::string status{};                  // the SMART verdict
        std::optional<double> linkMbps{};      // the negotiated USB link speed
        std::optional<double> temperatureCelsius{};

        bool operator==(const Health&) const = default;
    };

    // The file system's size and free space in bytes; 0 for a figure the system does not give.
    struct Capacity {
        std::uint64_t totalBytes = 0;
        std::uint64_t availableBytes = 0;

        bool operator==(const Capacity&) const = default;
    };

    // Called on the measuring thread with the share done (0…1) and the stage's text.
    using Progress = std::function<void(double fraction, const std::string& stage)>;

    static constexpr std::string_view errorDomain = "DiskBenchmark";
    static constexpr std::int64_t blockBytes = 1'048'576;
    static constexpr std::int64_t progressStepBytes = 8 * blockBytes;
    static constexpr double shortestPhaseSeconds = 0.000001;
    static constexpr std::string_view fileNamePrefix = ".quillmar-benchmark-";

    static constexpr std::string_view verifiedStatus = "정상 (SMART)";
    static constexpr std::string_view failingStatus = "이상 감지 (SMART)";
    static constexpr std::string_view unknownStatus = "—";
    static constexpr std::string_view unavailableConnection = "조회 불가";
    static constexpr std::string_view writeStage = "쓰기 측정 중";
    static constexpr std::string_view readStage = "읽기 측정 중";

    // Everything referred to outlives the benchmark.
    UtilityDiskBenchmark(const UtilityStorageController& storage, const platform::StorageVolumes& volumes,
                         platform::StorageDevices& devices, const platform::Clock& clock);

    // Writes and then reads back `sizeMiB` (512, 1024 or 2048) of random data, at most 70 % of
    // the free space, through a nameless file that bypasses the page cache. Throws a
    // UtilityError of the domain "DiskBenchmark" with the reason, UtilityCancellationError once
    // `stop` is requested, or the system's error when the free space cannot be read.
    Result run(const UtilityExternalVolume& volume, int sizeMiB, const Progress& progress,
               std::stop_token stop = {}) const;

    // The drive's SMART verdict, power-on hours and temperature and the USB link speed; absent
    // when the volume is no longer mounted at its path. Never throws.
    std::optional<Health> health(const UtilityExternalVolume& volume) const;
    // Absent when the volume is no longer mounted at its path or its file system does not answer.
    std::optional<Capacity> capacity(const UtilityExternalVolume& volume) const;
    // The bus the volume's device is attached through, "조회 불가" when it cannot be told.
    std::string connection(const UtilityExternalVolume& volume) const;
    // Celsius from a drive's reading in kelvin, when it is a temperature a drive can have
    // (233.15 K to 473.15 K).
    static std::optional<double> temperature(std::optional<double> kelvin);

    static bool isAllowedSize(int sizeMiB) { return sizeMiB == 512 || sizeMiB == 1024 || sizeMiB == 2048; }
    // The bytes measured: the size asked for, at most 70 % of the free space, in whole MiB.
    static std::int64_t budget(std::optional<std::uint64_t> availableBytes, int sizeMiB);

private:
    const UtilityStorageController& storage_;
    const platform::StorageVolumes& volumes_;
    platform::StorageDevices& devices_;
    const platform::Clock& clock_;
};

}  // namespace quillmar::utilities::storage
