#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"

namespace quillmar::utilities::conveniences {

// Runs one of the dock's preference tools by argument list and waits for it: the exit status
// and both output streams, trimmed.
class DockPreferenceTools {
public:
    struct Result {
        int status = 1;
        std::string output;
    };
    virtual ~DockPreferenceTools() = default;
    virtual Result run(const std::string& program, const std::vector<std::string>& arguments) = 0;
    // False where the desktop has no dock with recent applications at all.
    virtual bool available() const { return true; }
};

// Linux has no dock: its preference domain lives in a defaults store under the app's host
// root, "defaults read/write com.apple.dock …" reads and writes that store, and "killall Dock"
// only counts a restart (nothing is ever signalled). Any other command fails.
class SimulatedDockPreferenceTools final : public DockPreferenceTools {
public:
    explicit SimulatedDockPreferenceTools(platform::DefaultsStore& dockDomain) : domain_(dockDomain) {}
    Result run(const std::string& program, const std::vector<std::string>& arguments) override;
    int restartCount() const { return restarts_; }

private:
    platform::DefaultsStore& domain_;
    int restarts_ = 0;
};

// On a real desktop there is no dock to change: every tool reports that.
class UnavailableDockPreferenceTools final : public DockPreferenceTools {
public:
    Result run(const std::string&, const std::vector<std::string>&) override { return {1, "unavailable"}; }
    bool available() const override { return false; }
};

// Below a private host root the simulated dock over `dockDomain` (its preference domain, which
// outlives the tools); at "/" the tools that report the dock unavailable.
std::unique_ptr<DockPreferenceTools> makeDockPreferenceTools(const platform::HostRoot& root,
                                                             platform::DefaultsStore& dockDomain);

// The dock's section of recently used applications: whether it shows and how many it holds.
// Every change is read back and rolled back when it does not read back as asked. Blocks on
// the tools: call it off the main queue.
class DockRecentAppsPreference {
public:
    struct State {
        bool enabled = false;
        int count = 3;
        bool operator==(const State&) const = default;
    };
    struct ApplyResult {
        bool saved = false;
        bool dockRestarted = false;
        bool operator==(const ApplyResult&) const = default;
    };

    explicit DockRecentAppsPreference(DockPreferenceTools& tools) : tools_(tools) {}

    State readState();
    ApplyResult apply(int count);
    void restore(const State& state);

private:
    DockPreferenceTools::Result defaults(std::vector<std::string> arguments);
    DockPreferenceTools& tools_;
};

}  // namespace quillmar::utilities::conveniences
