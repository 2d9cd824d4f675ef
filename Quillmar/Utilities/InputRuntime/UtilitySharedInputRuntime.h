/*
 * Forwards an owner's calls to one of two backends and holds little state itself. Configurations
 * and the listing and raising of windows go to the coordinator, input sources and keyboard
 * cleaning go to the feature set, and the cleaning-state handler is set on the coordinator's
 * runtime. Error handlers are the one thing tracked here: owners_ remembers the names registered
 * through this object, so that the destructor can take them out of the coordinator again.
 */
#pragma once

#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"

namespace quillmar::utilities::input {

// The app's one input runtime as an owner reaches it: its coordinator, and the features that
// ride on it (input sources, lockout, windows). Both outlive this.
class UtilitySharedInputRuntime final : public UtilityInputRuntimeAccess {
public:
    UtilitySharedInputRuntime(UtilityInputRuntimeCoordinator& coordinator, UtilityInputFeatureSet& features)
        : coordinator_(coordinator), features_(features) {}
    // Needed because the coordinator lives on with whatever was registered. The cleaning-state
    // handler is cleared unconditionally, even when none was set through this object.
    ~UtilitySharedInputRuntime() override;

    void setConfiguration(const UtilityInputRuntimeConfiguration& configuration, const std::string& owner,
                          Done done) override {
        coordinator_.setConfiguration(configuration, owner, std::move(done));
    }
    bool isConfigurationActive(const std::string& owner) const override {
        return coordinator_.isConfigurationActive(owner);
    }
    void removeConfigurationFailClosed(const std::string& owner, OutcomeDone done) override {
        coordinator_.removeConfigurationFailClosed(owner, std::move(done));
    }
    // An empty handler unregisters the owner; a second one for the same owner replaces the first.
    void setErrorHandler(const std::string& owner, ErrorHandler handler) override;
    // There is one slot, not one per owner: a later handler replaces the earlier one.
    void setCleaningStateHandler(CleaningStateHandler handler) override {
        coordinator_.runtime().onCleaningStateChanged = std::move(handler);
    }

    std::vector<UtilityInputSourceSnapshot> availableInputSources() override {
        return features_.inputSources().availableInputSources();
    }
    std::vector<UtilityInputSourceSnapshot> managedInputSources() override {
        return features_.inputSources().managedInputSources();
    }
    void applyInputSourceSelection(const std::set<std::string>& selection) override {
        features_.inputSources().applyInputSourceSelection(selection);
    }

    void startKeyboardCleaning(double countdownSeconds) override { features_.startKeyboardCleaning(countdownSeconds); }
    void stopKeyboardCleaning() override { features_.stopKeyboardCleaning(); }

    void availableWindowsAsync(
        std::function<void(std::vector<UtilityWindowSnapshot>, std::exception_ptr)> completion) override {
        coordinator_.availableWindowsAsync(std::move(completion));
    }
    void raiseWindowAsync(const shared::Uuid& id, std::function<void(std::exception_ptr)> completion) override {
        coordinator_.raiseWindowAsync(id, std::move(completion));
    }

private:
    UtilityInputRuntimeCoordinator& coordinator_;
    UtilityInputFeatureSet& features_;
    std::set<std::string> owners_;  // whose error handlers this registered
};

}  // namespace quillmar::utilities::input
