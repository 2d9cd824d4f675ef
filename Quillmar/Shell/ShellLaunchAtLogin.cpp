/*
 * Binds the launch-at-login controller to one host root and defaults store, describing the running
 * bundle to it afresh on each call. The two methods that write share one mutex, while the bundle
 * check takes no lock.
 */
#include "Quillmar/Shell/ShellLaunchAtLogin.h"

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"

namespace quillmar::shell {

bool ShellLaunchAtLogin::isCanonicalProductionBundle() const {
    return QuillmarLaunchAtLoginController::isCanonicalProductionBundle(AppBundle::main(), root_);
}

std::optional<std::string> ShellLaunchAtLogin::setEnabled(bool enabled, const std::string& lang) {
    std::lock_guard lock(mutex_);
    const auto failure = QuillmarLaunchAtLoginController::setEnabledResult(
        enabled, {root_, defaults_, AppBundle::main(), std::nullopt, controlcore::AppConsole::standard()});
    // No failure gives nullopt; otherwise the caller gets the controller's error described in
    // `lang`.
    if (!failure) return std::nullopt;
    return QuillmarLaunchAtLoginController::describe(failure->error, lang);
}

void ShellLaunchAtLogin::repairRegistrationIfNeeded() {
    std::lock_guard lock(mutex_);
    QuillmarLaunchAtLoginController::repairRegistrationIfNeeded(
        {root_, defaults_, AppBundle::main(), std::nullopt, controlcore::AppConsole::standard()});
}

}  // namespace quillmar::shell
