#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using utilities::UtilityWorkbenchCategory;
using utilities::input::UtilityDeviceAliasTarget;
using utilities::input::UtilityPeripheralAliasError;
using utilities::input::UtilityPeripheralAliasErrorCode;
using utilities::input::UtilityPeripheralAliasKind;
using utilities::input::UtilityPeripheralAliasStore;
using utilities::input::UtilityWindowSnapshot;

constexpr std::string_view kLoadingWindowsStatusKey = "utility.ui.829d4fe79c";
constexpr std::string_view kWindowsLoadedStatusKey = "utility.ui.35ff56cc01";
constexpr std::string_view kRaisingWindowStatusKey = "utility.ui.71f1c40d6a";
constexpr std::string_view kWindowRaisedStatusKey = "utility.ui.236c473044";

UtilityErrorReport reportOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return UtilityErrorReport::of(error);
    } catch (...) {
        return UtilityErrorReport{"Unknown error", "Error", 0};
    }
}

}  // namespace

void UtilityWorkbenchModel::refreshInputPreferences(bool includeFinder) {
    pointer_.refreshPointerPreferences();
    if (includeFinder) conveniences_.refreshFinderPreferences();
}

void UtilityWorkbenchModel::loadWindows() {
    const auto id = UtilityBackendFeatureID::finderWindowSwitcher;
    setBusy(id, true);
    const std::uint64_t generation = beginQueuedOperation(id, text(kLoadingWindowsStatusKey));
    env_.areas.inputRuntime.availableWindowsAsync(
        [weak = anchor_.weak(), id, generation](std::vector<UtilityWindowSnapshot> windows,
                                                std::exception_ptr failure) {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                // A newer load or raise owns the busy mark and the status.
                if (!model.finishBusyOperation(id, generation)) return;
                if (failure) return model.fail(id, reportOf(failure));
                const std::string count = std::to_string(windows.size());
                model.windows_.set(std::move(windows));
                model.setStatus(id, filledTemplate(model.text(kWindowsLoadedStatusKey), {count}));
                model.log(id, "inspect", "verified", {{"count", count}});
            });
        });
}

void UtilityWorkbenchModel::raiseWindow(const UtilityWindowSnapshot& window) {
    const auto id = UtilityBackendFeatureID::finderWindowSwitcher;
    setBusy(id, true);
    const std::uint64_t generation = beginQueuedOperation(id, text(kRaisingWindowStatusKey));
    env_.areas.inputRuntime.raiseWindowAsync(
        window.id, [weak = anchor_.weak(), id, generation, name = window.applicationName](std::exception_ptr failure) {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                if (!model.finishBusyOperation(id, generation)) return;
                if (failure) return model.fail(id, reportOf(failure));
                model.setStatus(id, filledTemplate(model.text(kWindowRaisedStatusKey), {name}));
                model.log(id, "raise", "verified", {});
            });
        });
}

std::optional<UtilityDeviceAliasTarget> UtilityWorkbenchModel::aliasTarget(UtilityWorkbenchCategory category) const {
    const auto target = [&](UtilityPeripheralAliasKind kind, const std::string& id, const std::string& name) {
        return UtilityDeviceAliasTarget{
            .kind = kind, .deviceID = id, .originalName = name, .alias = env_.areas.aliases.alias(kind, id)};
    };
    if (category == UtilityWorkbenchCategory::pointer) {
        const auto& selected = pointer_.selectedMouseID().value();
        if (!selected) return std::nullopt;
        for (const auto& mouse : pointer_.mouseDevices().value())
            if (mouse.id == *selected && mouse.stableIdentity)
                return target(UtilityPeripheralAliasKind::mouse, mouse.id, mouse.name);
    } else if (category == UtilityWorkbenchCategory::keyboard) {
        const auto selected = aliasSelectedKeyboard();
        if (!selected) return std::nullopt;
        for (const auto& keyboard : aliasKeyboards())
            if (keyboard.id == *selected && keyboard.stableIdentity)
                return target(UtilityPeripheralAliasKind::keyboard, keyboard.id, keyboard.name);
    }
    return std::nullopt;
}

bool UtilityWorkbenchModel::canRenameSelectedDevice(UtilityWorkbenchCategory category) const {
    if (category == UtilityWorkbenchCategory::keyboard) {
        const auto selected = aliasSelectedKeyboard();
        if (!selected) return false;
        for (const auto& keyboard : aliasKeyboards())
            if (keyboard.id == *selected) return keyboard.stableIdentity;
        return false;
    }
    const auto& selected = pointer_.selectedMouseID().value();
    if (!selected) return false;
    const auto* mouse = pointer_.listedMouse(*selected);
    return mouse && mouse->stableIdentity;
}

bool UtilityWorkbenchModel::isValidAlias(const std::string& name) {
    return UtilityPeripheralAliasStore::validatedName(name).has_value();
}

std::optional<std::string> UtilityWorkbenchModel::alias(UtilityPeripheralAliasKind kind, const std::string& id) const {
    return env_.areas.aliases.alias(kind, id);
}

bool UtilityWorkbenchModel::targetIsConnected(const UtilityDeviceAliasTarget& target) const {
    if (target.kind == UtilityPeripheralAliasKind::mouse) {
        const auto* mouse = pointer_.listedMouse(target.deviceID);
        return mouse && mouse->stableIdentity;
    }
    for (const auto& keyboard : aliasKeyboards())
        if (keyboard.id == target.deviceID && keyboard.stableIdentity) return true;
    return false;
}

void UtilityWorkbenchModel::setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) {
    if (!targetIsConnected(target)) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::disconnected);
    env_.areas.aliases.setAlias(name, target.kind, target.deviceID);
    peripheralAliasRevision_.set(peripheralAliasRevision_.value() + 1);
}

void UtilityWorkbenchModel::clearAlias(const UtilityDeviceAliasTarget& target) {
    if (!targetIsConnected(target)) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::disconnected);
    env_.areas.aliases.setAlias(std::nullopt, target.kind, target.deviceID);
    peripheralAliasRevision_.set(peripheralAliasRevision_.value() + 1);
}

std::vector<utilities::input::UtilityKeyboardDevice> UtilityWorkbenchModel::aliasKeyboards() const {
    return keyboardDevices().value();
}

std::optional<std::string> UtilityWorkbenchModel::aliasSelectedKeyboard() const {
    return selectedKeyboardID().value();
}

}  // namespace quillmar::workbench
