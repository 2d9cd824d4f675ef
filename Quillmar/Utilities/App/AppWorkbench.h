#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillmar::platform {
class Clock;
class DefaultsStore;
class DispatchQueue;
class ProcessRunner;
class QueueFactory;
class UserNotificationCenter;
}  // namespace quillmar::platform
namespace quillmar::controlcore {
class DaemonClient;
}
namespace quillmar::uikit {
struct KitEnvironment;
}
namespace quillmar::utilities::views {
struct WorkbenchServices;
}

namespace quillmar::utilities::app {

class WorkbenchBackendFactory;

// What the app's workbench is built from; everything outlives it. Each area's backends come
// from `backends`; the rest (its queues, the desktop's adapters) the workbench builds for itself.
struct AppWorkbenchServices {
    // Where the workbench runs: the only source of the host root and of every backend.
    const WorkbenchBackendFactory& backends;
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    platform::ProcessRunner& runner;
    // Where the low-battery alerts go, as the app's other alerts do.
    platform::UserNotificationCenter& notifications;
    // Opens a web address in the user's browser (the disk benchmark's references).
    std::function<void(const std::string& address)> openAddress;
    // The language and texts everything is written in (the display tools' covers and walkthrough,
    // the font chooser, the rename alerts).
    const uikit::KitEnvironment& kit;
    // The disk-eject warning is read and written through the daemon.
    controlcore::DaemonClient& daemon;
};

// The utility workbench as the app has it: the model with the utility areas its switches
// drive, each over the backend the factory it is handed picks (the real facility, the reason it
// is unavailable, or the demo's simulation below a private root), the journal they
// all write, the desktop's adapters, and what the workbench pages are handed. Made once by the
// app's composition, which builds nothing yet: the areas are built at their first use (the first
// utility page shown or the activation, whichever comes first), so the window's first frame
// never waits on them. They go after the model and its queues.
class AppWorkbench {
public:
    // Everything `services` refers to must outlive the workbench.
    explicit AppWorkbench(const AppWorkbenchServices& services);
    ~AppWorkbench();
    AppWorkbench(const AppWorkbench&) = delete;
    AppWorkbench& operator=(const AppWorkbench&) = delete;

    // What the workbench pages' module is built from (see views::WorkbenchModule); builds the
    // areas if nothing did yet.
    const views::WorkbenchServices& pages();
    // Starts what the stored switches ask for (the equaliser among them): once per process,
    // after the app was admitted; builds the areas if nothing did yet. Building the areas
    // starts nothing.
    void activate();
    // Hands back what the workbench changed (keyboards, mice, displays, audio, the input
    // runtime); only after activate(), and once. The stored switches stay as they are; a
    // workbench never built has nothing to hand back and is not built for it.
    void deactivate();
    // Safe departure, as the sidebar's eject button asks for it: every external disk ejected,
    // what holds one shown; returns at once. Builds the areas if nothing did yet.
    void beginDeparture();
    // The desktop file manager's rename action on `item` (unchecked): the rename service's sheet,
    // or why not. Builds the areas if nothing did yet.
    void renameItem(const std::string& item);
    // Whether the areas exist yet.
    bool built() const { return areas_ != nullptr; }
    // What the quit puts back of the keyboards, their key remapping and then their profiles'
    // overrides, without waiting on the main queue for the display server: `done` runs there once
    // with false when something could not be put back (it stays journaled for the next try). Areas
    // never built changed nothing, and `done` runs at once.
    void restoreKeyboards(std::function<void(bool restored)> done);

private:
    struct Areas;
    Areas& areas();

    AppWorkbenchServices services_;
    std::unique_ptr<Areas> areas_;
    bool activated_ = false;
    bool active_ = false;
};

}  // namespace quillmar::utilities::app
