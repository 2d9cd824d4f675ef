#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/AppBundle.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::shell {

// Launch at login: the user's autostart entry ("~/.config/autostart/<label>.desktop"), which the
// desktop session starts at login with "--background-status-only", so the app comes up with its
// status item only. Only the canonical production installation registers. The entry exists
// exactly while the stored choice ("autoStart") is true; each production start re-establishes
// that, so an entry that was deleted or altered is written anew.
class QuillmarLaunchAtLoginController {
public:
    QuillmarLaunchAtLoginController() = delete;

    static constexpr const char* kCanonicalBundlePath = "/Applications/Quillmar.app";
    static constexpr const char* kAutoStartKey = "autoStart";
    static constexpr const char* kLabel = "com.fernhollow.Quillmar.login";
    static constexpr const char* kOtherChannelLabel = "com.fernhollow.Quillmar.Debug.login";
    static constexpr const char* kBackgroundSwitch = "--background-status-only";

    enum class RegistrationError {
        notInstalled,             // not the canonical production installation
        otherChannelEnabled,      // the debug app's entry exists
        launchAgentStillPresent,  // after removal, the entry's file is still there
        entryNotWritten,          // the entry could not be written or read back as written
        entryNotRemovable,        // the entry's file could not be removed
    };

    struct Failure {
        RegistrationError error;
        std::string detail;  // the system's reason, for logs
    };

    struct Environment {
        const platform::HostRoot& root;
        platform::DefaultsStore& defaults;
        AppBundle bundle;
        // The program the entry starts; the bundle's "Contents/MacOS/Quillmar" when absent.
        std::optional<std::filesystem::path> executable;
        const controlcore::AppConsole& console = controlcore::AppConsole::standard();
    };

    // The production copy installed where it belongs: the production identifier, and the
    // bundle's path (dots resolved, links not) exactly the canonical one below the host root.
    static bool isCanonicalProductionBundle(const AppBundle& bundle, const platform::HostRoot& root);

    // Runs "/bin/launchctl" with `arguments` and returns its exit status; -1 when it could not
    // be started or did not end by itself.
    static std::int32_t runLaunchctl(const std::vector<std::string>& arguments, platform::ProcessRunner& runner);

    static std::filesystem::path launchAgentPath(const platform::HostRoot& root);
    static std::filesystem::path otherChannelLaunchAgentPath(const platform::HostRoot& root);
    // The entry's text for `program`; absent for a path the entry cannot name safely.
    static std::optional<std::string> desktopEntry(const std::filesystem::path& program);

    // At every production start; logs what fails and never changes the stored choice.
    static void repairRegistrationIfNeeded(const Environment& environment);
    // The settings page's switch; the choice is stored only when the change succeeded.
    static std::optional<Failure> setEnabledResult(bool enabled, const Environment& environment);

    // The failure's text in `lang`.
    static std::string describe(RegistrationError error, const std::string& lang);

private:
    static std::optional<Failure> installLaunchAgent(const Environment& environment);
    static std::optional<Failure> removeLaunchAgent(const Environment& environment);
};

}  // namespace quillmar::shell
