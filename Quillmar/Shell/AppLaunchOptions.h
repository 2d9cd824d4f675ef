#pragma once

#include <string>
#include <vector>

namespace quillmar::shell {

// What the app's command line asks for.
struct AppLaunchOptions {
    static constexpr const char* kBackgroundStatusOnly = "--background-status-only";

    // Start with the status item only, without showing the window (as a login start does).
    bool backgroundStatusOnly = false;

    // Arguments other than the app's own (Qt's, say) are left for their owners.
    static AppLaunchOptions fromArguments(const std::vector<std::string>& arguments);
};

}  // namespace quillmar::shell
