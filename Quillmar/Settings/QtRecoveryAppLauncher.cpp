/*
 * Checks for the recovery app's bundle on disk and launches the program inside it.
 */
#include "Quillmar/Settings/QtRecoveryAppLauncher.h"

#include <QProcess>
#include <QString>
#include <system_error>

namespace quillmar::settings {

bool QtRecoveryAppLauncher::isInstalled() const {
    std::error_code error;
    // A link counts even if its target is gone, and a failed lookup gives false instead of
    // throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(bundle_, error));
}

void QtRecoveryAppLauncher::open(std::function<void(bool opened)> completion) {
    const auto program = bundle_ / kProgram;
    const bool opened = QProcess::startDetached(QString::fromStdString(program.string()), {});
    if (completion) completion(opened);
}

}  // namespace quillmar::settings
