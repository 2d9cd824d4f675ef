#include "Quillmar/Utilities/App/WindowManagerApplications.h"

#include <limits>

namespace quillmar::utilities::app {

std::vector<platform::WindowedApplication> WindowManagerApplications::regularApplications() const {
    std::vector<platform::WindowedApplication> listed;
    for (const auto& application : windows_.runningApplications()) {
        if (!application.regular || application.terminated) continue;
        const auto process = windows_.processOf(application.key);
        if (!process || *process <= 0 || *process > std::numeric_limits<pid_t>::max()) continue;
        // The window class names the program ("Org.gnome.Nautilus", "firefox"); the instance
        // stands in for a window that gives no class.
        auto id = application.name ? application.name : application.bundleIdentifier;
        listed.push_back({static_cast<pid_t>(*process), application.name, std::move(id)});
    }
    return listed;
}

}  // namespace quillmar::utilities::app
