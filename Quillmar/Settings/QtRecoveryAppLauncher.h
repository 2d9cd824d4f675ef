#pragma once

#include <filesystem>

#include "Quillmar/Settings/RecoveryAppLauncher.h"

namespace quillmar::settings {

// Starts the recovery app's program ("Contents/MacOS/QuillmarRecovery" in its bundle) as a
// process of its own, with no arguments, that outlives the app.
class QtRecoveryAppLauncher final : public RecoveryAppLauncher {
public:
    static constexpr const char* kBundleMacPath = "/Applications/Quillmar-Recovery.app";
    static constexpr const char* kProgram = "Contents/MacOS/QuillmarRecovery";

    // `bundle`: where the recovery app is installed on this system.
    explicit QtRecoveryAppLauncher(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

    bool isInstalled() const override;
    void open(std::function<void(bool opened)> completion) override;

private:
    std::filesystem::path bundle_;
};

}  // namespace quillmar::settings
