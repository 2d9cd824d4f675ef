/*
 * Registers the app to start at login by writing a desktop entry into the user's autostart folder,
 * and unregisters it by deleting that entry. Both ways in, a new choice through setEnabledResult
 * and the stored one through repairRegistrationIfNeeded, first require the production bundle at
 * its canonical path, then share the same install and remove steps. Those steps return an empty
 * optional on success and a Failure otherwise. Enabling is refused while the other channel's entry
 * exists, and a new choice is stored only after the file work succeeded.
 */
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"

#include <system_error>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "platform/core/AtomicFile.h"

namespace quillmar::shell {
namespace {

constexpr const char* kAutostartFolder = "~/.config/autostart";
// Bounds the read-back in installLaunchAgent, so an unexpectedly large file at that path is not
// loaded whole.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Works on the text of the path alone and does not resolve symbolic links. "/a/b/../Quillmar.app/"
// first becomes "/a/Quillmar.app/" and then loses its trailing slash; the bare root is kept as it
// is.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // "…/Quillmar.app/" names the same folder as "…/Quillmar.app".
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// One argument of the entry's "Exec" line: quoted when it holds a character the line gives a
// meaning to, and escaped once more because the line itself is an escaped string.
std::optional<std::string> execArgument(const std::string& argument) {
    static constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`=";
    std::string quoted;
    // An empty argument still needs its quotes, or it would vanish from the line.
    bool needsQuotes = argument.empty();
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        // A line break or another control character would end the line and start a new key.
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (kReserved.find(c) != std::string_view::npos) needsQuotes = true;
        // These four characters keep a meaning inside double quotes, so each gets a backslash.
        // With the second pass below, a$b ends up as "a\\$b" and a single backslash as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A lone percent sign starts a field code in an Exec line, so 50% is written as 50%%. It
        // does not call for quotes.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (needsQuotes) quoted = "\"" + quoted + "\"";
    // This pass must come after the quoting: it doubles the backslashes added above, which reading
    // the entry's string value halves again before the quotes are interpreted.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// An explicitly given executable wins over the program inside the bundle.
std::filesystem::path programOf(const QuillmarLaunchAtLoginController::Environment& environment) {
    if (environment.executable) return *environment.executable;
    return environment.bundle.url / "Contents/MacOS/Quillmar";
}

// Links are not followed, so a dangling link counts as an entry. A path whose state cannot be read
// counts as present too, since only a definite "not found" gives false.
bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// "~/.config/autostart/<label>.desktop".
std::string entryMacPath(std::string_view label) {
    std::string path(kAutostartFolder);
    path.append("/").append(label).append(".desktop");
    return path;
}

using Failure = QuillmarLaunchAtLoginController::Failure;
using RegistrationError = QuillmarLaunchAtLoginController::RegistrationError;

}  // namespace

// Both the identifier and the place must match, so a production copy started from another folder
// does not qualify. The canonical path is resolved under the host root before the comparison.
bool QuillmarLaunchAtLoginController::isCanonicalProductionBundle(const AppBundle& bundle,
                                                                  const platform::HostRoot& root) {
    if (bundle.bundleIdentifier != QuillmarRuntimeEnvironment::kProductionBundleIdentifier) return false;
    return standardized(bundle.url) == standardized(root.resolve(kCanonicalBundlePath));
}

std::int32_t QuillmarLaunchAtLoginController::runLaunchctl(const std::vector<std::string>& arguments,
                                                           platform::ProcessRunner& runner) {
    platform::ProcessRequest request;
    request.executable = "/bin/launchctl";
    request.arguments = arguments;
    const auto result = runner.run(request);
    // A run that never started, timed out or was ended by a signal has no exit status of its own;
    // all three become -1.
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return -1;
    return result.exitStatus;
}

std::filesystem::path QuillmarLaunchAtLoginController::launchAgentPath(const platform::HostRoot& root) {
    return root.resolve(entryMacPath(kLabel));
}

std::filesystem::path QuillmarLaunchAtLoginController::otherChannelLaunchAgentPath(const platform::HostRoot& root) {
    return root.resolve(entryMacPath(kOtherChannelLabel));
}

std::optional<std::string> QuillmarLaunchAtLoginController::desktopEntry(const std::filesystem::path& program) {
    const auto exec = execArgument(program.string());
    if (!exec) return std::nullopt;
    // The background switch is appended without passing through execArgument, so it has to stay
    // free of characters that would need quoting or escaping there.
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quillmar\n"
               "Exec=") +
           *exec + " " + kBackgroundSwitch +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-Quillmar-Label=" +
           kLabel + "\n";
}

std::optional<Failure> QuillmarLaunchAtLoginController::installLaunchAgent(const Environment& environment) {
    // The text is built before anything touches the disk, so a path with a control character fails
    // without leaving a folder or file behind.
    const auto text = desktopEntry(programOf(environment));
    if (!text) return Failure{RegistrationError::entryNotWritten, "the program's path cannot be named in an entry"};
    const auto path = launchAgentPath(environment.root);
    if (auto made = platform::createDirectories(path.parent_path(), 0700); !made) {
        return Failure{RegistrationError::entryNotWritten, made.error};
    }
    platform::FileWriteOptions options;
    options.mode = 0600;  // given to the temporary file before it takes the entry's place
    options.parentDirectoryMode = 0700;
    if (auto written = platform::writeFileAtomically(path, *text, options); !written) {
        return Failure{RegistrationError::entryNotWritten, written.error};
    }
    // Verified: the entry reads back as written.
    const auto readBack = platform::readFileLimited(path, kMaxEntryBytes);
    if (!readBack.data || *readBack.data != *text) {
        return Failure{RegistrationError::entryNotWritten, "the entry did not read back as written"};
    }
    return std::nullopt;
}

std::optional<Failure> QuillmarLaunchAtLoginController::removeLaunchAgent(const Environment& environment) {
    const auto path = launchAgentPath(environment.root);
    std::error_code error;
    // Removal returns false without an error when the entry vanished after the check; that is the
    // wanted result, so only false with an error fails. The second look below then confirms that
    // the entry is really gone.
    if (entryExists(path) && !std::filesystem::remove(path, error) && error) {
        return Failure{RegistrationError::entryNotRemovable, error.message()};
    }
    if (entryExists(path)) return Failure{RegistrationError::launchAgentStillPresent, path.string()};
    return std::nullopt;
}

void QuillmarLaunchAtLoginController::repairRegistrationIfNeeded(const Environment& environment) {
    if (!isCanonicalProductionBundle(environment.bundle, environment.root)) return;
    // The stored choice has three states: unset leaves the disk alone, true installs and false
    // removes. Nothing is compared first, so a stored true rewrites the entry on each call and
    // brings it in line with the current program path.
    const auto wanted = environment.defaults.boolean(kAutoStartKey);
    if (!wanted) return;
    std::optional<Failure> failure;
    if (*wanted) {
        // The other channel's entry is left in place and reported; this copy does not replace it.
        failure = entryExists(otherChannelLaunchAgentPath(environment.root))
                      ? std::optional<Failure>(Failure{RegistrationError::otherChannelEnabled, {}})
                      : installLaunchAgent(environment);
    } else {
        failure = removeLaunchAgent(environment);
    }
    if (!failure) return;
    environment.console.print("Quillmar launch-at-login repair failed: " + describe(failure->error, "en") +
                              (failure->detail.empty() ? "" : " (" + failure->detail + ")"));
}

std::optional<Failure> QuillmarLaunchAtLoginController::setEnabledResult(bool enabled, const Environment& environment) {
    if (!isCanonicalProductionBundle(environment.bundle, environment.root)) {
        return Failure{RegistrationError::notInstalled, {}};
    }
    std::optional<Failure> failure;
    // Only enabling looks at the other channel, so turning this copy's entry off works even while
    // the other one is registered.
    if (enabled && entryExists(otherChannelLaunchAgentPath(environment.root))) {
        failure = Failure{RegistrationError::otherChannelEnabled, {}};
    } else {
        failure = enabled ? installLaunchAgent(environment) : removeLaunchAgent(environment);
    }
    // The order matters: after a failed file step the choice is not stored, so a later repair does
    // not act on a change that was reported as failed.
    if (!failure && !environment.defaults.setBoolean(kAutoStartKey, enabled)) {
        failure = Failure{RegistrationError::entryNotWritten, "the choice could not be stored"};
    }
    if (failure) {
        environment.console.print("Quillmar launch-at-login update failed: " + describe(failure->error, "en") +
                                  (failure->detail.empty() ? "" : " (" + failure->detail + ")"));
    }
    return failure;
}

// Gives the text for an error in the asked language. Both removal failures share one message,
// while a failed write falls through to a fixed English sentence whatever the language.
std::string QuillmarLaunchAtLoginController::describe(RegistrationError error, const std::string& lang) {
    switch (error) {
        case RegistrationError::notInstalled:
            return l10n::L10n::format(l10n::L10n::tr("settings.startup.install_required", lang),
                                      {kCanonicalBundlePath});
        case RegistrationError::otherChannelEnabled:
            return l10n::L10n::tr("settings.startup.other_channel_enabled", lang);
        case RegistrationError::launchAgentStillPresent:
        case RegistrationError::entryNotRemovable:
            return l10n::L10n::tr("settings.startup.disable_not_verified", lang);
        case RegistrationError::entryNotWritten:
            break;
    }
    return "launch-at-login entry not written";
}

}  // namespace quillmar::shell
