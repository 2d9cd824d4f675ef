#pragma once

#include "recovery/Core/RecoveryUpdateService.h"
#include "recovery/RecoveryInstallerSource.h"

namespace quillmar::recovery {

// The verified reinstall's package from the recovery update service, with its failures in the
// words the user reads.
class RecoveryUpdateInstallerSource final : public RecoveryInstallerSource {
public:
    explicit RecoveryUpdateInstallerSource(RecoveryUpdateService& service) : service_(service) {}

    void prepareLatestInstaller(std::function<void(Prepared)> completion) override;
    void cancel() override { service_.cancel(); }

private:
    RecoveryUpdateService& service_;
};

}  // namespace quillmar::recovery
