#pragma once

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "platform/core/ProcessSpawner.h"

namespace quillmar::dashboard {

// Starts the first process monitor this desktop has installed (an executable file), as a
// program of its own that outlives the app, with none of the app's descriptors.
class DesktopActivityMonitorLauncher final : public ActivityMonitorLauncher {
public:
    using Spawn = std::function<platform::SpawnResult(const platform::SpawnRequest&)>;

    // The common desktops' monitors, most common first.
    static std::vector<std::filesystem::path> standardCandidates();

    explicit DesktopActivityMonitorLauncher(std::vector<std::filesystem::path> candidates = standardCandidates(),
                                            Spawn spawn = platform::ProcessSpawner::spawn)
        : candidates_(std::move(candidates)), spawn_(std::move(spawn)) {}

    bool openActivityMonitor() override;

private:
    std::vector<std::filesystem::path> candidates_;
    Spawn spawn_;
};

}  // namespace quillmar::dashboard
