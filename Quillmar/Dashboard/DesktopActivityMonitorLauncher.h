#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"

namespace quillmar::dashboard {

// Starts the first process monitor this desktop has installed, as a program of its own that
// outlives the app, with none of the app's descriptors.
class DesktopActivityMonitorLauncher final : public ActivityMonitorLauncher {
public:
    // The common desktops' monitors, most common first.
    static std::vector<std::filesystem::path> standardCandidates();

    explicit DesktopActivityMonitorLauncher(std::vector<std::filesystem::path> candidates = standardCandidates())
        : candidates_(std::move(candidates)) {}

    void openActivityMonitor() override;

private:
    std::vector<std::filesystem::path> candidates_;
};

}  // namespace quillmar::dashboard
