/*
 * Forwards the sleep page's three requests to the thermal manager unchanged, so the page depends
 * on the narrow interface alone.
 */
#pragma once

#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/Power/Sleep/SleepPageLink.h"

namespace quillmar::power {

// The sleep page's link through the app's thermal manager.
class ThermalManagerSleepLink final : public SleepPageLink {
public:
    // Only a reference is kept: the manager must outlive the link.
    explicit ThermalManagerSleepLink(controlcore::ThermalManager& manager) : manager_(manager) {}

    // The completion is moved on, so the manager's call alone decides when it runs.
    void applySleepPreventionUserRequest(bool enabled, ApplyCompletion completion) override {
        manager_.applySleepPreventionUserRequest(enabled, std::move(completion));
    }
    void setVirtualClamshellUserIntent(bool enabled, const std::string& reason) override {
        manager_.setVirtualClamshellUserIntent(enabled, reason);
    }
    void reconcileSleepRuntime(const std::string& reason) override { manager_.reconcileSleepRuntime(reason); }

private:
    controlcore::ThermalManager& manager_;
};

}  // namespace quillmar::power
