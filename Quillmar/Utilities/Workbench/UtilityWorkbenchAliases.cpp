#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityWorkbenchCategory;
using utilities::input::UtilityDeviceAliasTarget;
using utilities::input::UtilityPeripheralAliasError;
using utilities::input::UtilityPeripheralAliasErrorCode;
using utilities::input::UtilityPeripheralAliasKind;
using utilities::input::UtilityPeripheralAliasStore;

}  // namespace

void UtilityWorkbenchModel::refreshInputPreferences(bool includeFinder) {
    pointer_.refreshPointerPreferences();
    if (includeFinder) conveniences_.refreshFinderPreferences();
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
    return keyboards_.keyboardDevices().value();
}

std::optional<std::string> UtilityWorkbenchModel::aliasSelectedKeyboard() const {
    return keyboards_.selectedKeyboardID().value();
}

}  // namespace quillmar::workbench
