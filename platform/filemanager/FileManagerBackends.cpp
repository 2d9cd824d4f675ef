#include "platform/filemanager/FileManagerBackends.h"

namespace quillmar::platform {

FileManagerBackends makeFileManagerBackends(const HostRoot& root, DispatchQueue& mainQueue) {
    FileManagerBackends backends;
    if (root.root() == "/") {
        backends.ownAccessibility = std::make_unique<UnavailableFinderAccessibility>();
        backends.ownWindowAccessibility = std::make_unique<UnavailableFinderWindowAccessibility>();
        backends.ownWindowSurface = std::make_unique<UnavailableFinderWindowSurface>();
        backends.accessibility = backends.ownAccessibility.get();
        backends.windowAccessibility = backends.ownWindowAccessibility.get();
        backends.windowSurface = backends.ownWindowSurface.get();
        return backends;
    }
    backends.simulation = std::make_unique<SimulatedFileManager>(mainQueue);
    auto& demo = *backends.simulation;
    demo.launch();
    demo.openWindow({920, 560});
    backends.accessibility = &demo.accessibility();
    backends.windowAccessibility = &demo.windowAccessibility();
    backends.windowSurface = &demo.windowSurface();
    return backends;
}

}  // namespace quillmar::platform
