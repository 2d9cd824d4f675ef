#pragma once

#include <functional>

namespace quillmar::shell {

class DashboardWindow;

// The app's process entry, shared by the program and its start-up benchmark.
struct QuillmarAppMain {
    struct Hooks {
        // Runs once the window's first frame has been painted, with that window.
        std::function<void(DashboardWindow&)> firstFramePainted;
    };

    // Builds the application, its composition and delegate, runs the start-up sequence and
    // the event loop; returns the exit status.
    static int run(int argc, char** argv, const Hooks& hooks = {});
};

}  // namespace quillmar::shell
