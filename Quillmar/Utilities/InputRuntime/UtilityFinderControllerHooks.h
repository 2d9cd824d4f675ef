#pragma once

#include <functional>
#include <string>

namespace quillmar::utilities::input {

// The file manager's rename watcher and window-size memory, built by another area and handed
// in; a feature without its hooks cannot start. The starts throw UtilityInputRuntimeError.
struct UtilityFinderControllerHooks {
    std::function<void()> prepareRenameCommit;
    std::function<void()> startRenameWatcher;
    std::function<void(std::function<void(const std::string&)>)> startWindowSizeMemory;
    std::function<void()> stop;
};

}  // namespace quillmar::utilities::input
