#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Input/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::shell {

// The input sources and the language key as the workbench page's keyboard sections drive
// them, through the model. The window list joins with the window picker's share of the model;
// until then it stays empty and loading it does nothing.
class AppWorkbenchKeyboardTools final : public utilities::views::UtilityWorkbenchKeyboardTools {
public:
    explicit AppWorkbenchKeyboardTools(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    const base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>>& fastInputSources()
        const override {
        return model_.fastInputSources();
    }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const override {
        return model_.languageKey();
    }
    const base::Published<std::vector<utilities::input::UtilityWindowSnapshot>>& windows() const override {
        return windows_;
    }

    void refreshFastInputSources() override { model_.refreshFastInputSources(); }
    // The page asks for the repeat values when it shows the keyboards: from then on the model
    // follows them (nothing is started while the app only launches).
    void refreshKeyboardRepeat() override {
        model_.startKeyboardProfiles();
        model_.refreshKeyboardRepeat();
    }
    void setLanguageKey(utilities::UtilityLanguageSwitchKey key) override { model_.setLanguageKey(key); }
    void applyLanguageKey() override { model_.applyLanguageKey(); }
    void loadWindows() override {}
    void raiseWindow(const utilities::input::UtilityWindowSnapshot&) override {}

private:
    workbench::UtilityWorkbenchModel& model_;
    base::Published<std::vector<utilities::input::UtilityWindowSnapshot>> windows_{{}};
};

// The keyboards and the cleaning lockout as the workbench page's device header and overlay show
// and drive them, through the model. The mice and the devices' user-given names join with
// their share of the model; until then no mouse is listed and no name is kept.
class AppWorkbenchPeripherals final : public utilities::views::UtilityWorkbenchPeripherals {
public:
    AppWorkbenchPeripherals(workbench::UtilityWorkbenchModel& model, utilities::input::UtilityInputRuntimeAccess& input)
        : model_(model), input_(input) {}

    const base::Published<std::vector<utilities::input::UtilityMouseDevice>>& mouseDevices() const override {
        return mouseDevices_;
    }
    const base::Published<std::optional<std::string>>& selectedMouseID() const override { return selectedMouseID_; }
    const base::Published<std::vector<utilities::input::UtilityKeyboardDevice>>& keyboardDevices() const override {
        return model_.keyboardDevices();
    }
    const base::Published<std::vector<utilities::input::UtilityKeyboardDevice>>& keyboardCandidates() const override {
        return model_.keyboardCandidates();
    }
    const base::Published<std::optional<std::string>>& selectedKeyboardID() const override {
        return model_.selectedKeyboardID();
    }
    const base::Published<std::optional<std::string>>& keyboardActivityStatus() const override {
        return model_.keyboardActivityStatus();
    }
    const base::Published<std::uint64_t>& peripheralAliasRevision() const override { return aliasRevision_; }
    const base::Published<utilities::input::UtilityKeyboardCleaningState>& cleaningState() const override {
        return model_.cleaningState();
    }

    std::optional<std::string> alias(utilities::input::UtilityPeripheralAliasKind, const std::string&) const override {
        return std::nullopt;
    }
    void selectMouseProfile(const std::string&) override {}
    void selectKeyboardProfile(const std::string& id) override { model_.selectKeyboardProfile(id); }
    void confirmKeyboard(const utilities::input::UtilityKeyboardDevice& device) override {
        model_.confirmKeyboard(device);
    }
    void setAlias(const std::string&, const utilities::views::UtilityDeviceAliasTarget&) override {
        throw utilities::input::UtilityPeripheralAliasError(
            utilities::input::UtilityPeripheralAliasErrorCode::disconnected);
    }
    void clearAlias(const utilities::views::UtilityDeviceAliasTarget&) override {}
    void stopKeyboardCleaning() override { input_.stopKeyboardCleaning(); }

private:
    workbench::UtilityWorkbenchModel& model_;
    utilities::input::UtilityInputRuntimeAccess& input_;
    base::Published<std::vector<utilities::input::UtilityMouseDevice>> mouseDevices_{{}};
    base::Published<std::optional<std::string>> selectedMouseID_{std::nullopt};
    base::Published<std::uint64_t> aliasRevision_{0};
};

}  // namespace quillmar::shell
