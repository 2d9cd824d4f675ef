// The disk benchmark's own measurement on a folder of a real file system, for bench/disk to set
// beside fio's on the same folder: the folder stands in for an external volume (listed by the
// in-memory volumes), while its free space and the uncached scratch file are the real ones.
//
//   disk_benchmark_bench <folder> <size MiB: 512, 1024 or 2048>
//
// Prints "<bytes measured>\t<write MB/s>\t<read MB/s>" (10^6 bytes per second).
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "platform/core/ProcessRunner.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/SystemStorageVolumes.h"

namespace {

using namespace quillmar;

int run(const std::filesystem::path& folder, int sizeMiB) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        std::fprintf(stderr, "no folder %s\n", folder.c_str());
        return 2;
    }
    platform::SystemStorageVolumes system;
    platform::SimulatedStorage storage;
    platform::StorageVolume volume;
    volume.mountPoint = std::filesystem::absolute(folder).lexically_normal();
    volume.device = info.st_dev;
    volume.name = "Bench";
    volume.internal = false;
    volume.local = true;
    storage.mount(volume);
    storage.setCapacity(volume.device, system.capacity(volume));
    storage.setScratchFiles([&](const platform::StorageVolume& target, const std::string& name) {
        return system.openScratchFile(target, name);
    });

    platform::SystemProcessRunner runner;
    utilities::storage::UtilityStorageController controller(storage, storage, runner);
    utilities::storage::UtilityDiskBenchmark benchmark(controller, storage, storage, platform::SystemClock::shared());
    const auto result = benchmark.run(controller.externalVolumes().at(0), sizeMiB, {});
    std::printf("%lld\t%.1f\t%.1f\n", static_cast<long long>(result.measuredBytes), result.writeMBs, result.readMBs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <size MiB>\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], std::stoi(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
