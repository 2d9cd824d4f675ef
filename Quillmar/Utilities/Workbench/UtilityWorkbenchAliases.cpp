#include <string>
#include <vector>

#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityWorkbenchCategory;
using utilities::input::UtilityDeviceAliasTarget;
using utilities::input::UtilityPeripheralAliasError;
using utilities::input::UtilityPeripheralAliasErrorCode;
using utilities::input::UtilityPeripheralAliasKind;
using utilities::input::UtilityPeripheralAliasStore;

// The keyboards the rename button may name, and the selected one.
std::vector<utilities::input::UtilityKeyboardDevice> aliasKeyboards(const UtilityWorkbenchModel& model) {
    return model.keyboards().keyboardDevices().value();
}

std::optional<std::string> aliasSelectedKeyboard(const UtilityWorkbenchModel& model) {
    return model.keyboards().selectedKeyboardID().value();
}

}  // namespace

std::optional<UtilityDeviceAliasTarget> UtilityWorkbenchModel::aliasTarget(UtilityWorkbenchCategory category) const {
    const auto target = [&](UtilityPeripheralAliasKind kind, const std::string& id, const std::string& name) {
        return UtilityDeviceAliasTarget{
            .kind = kind, .deviceID = id, .originalName = name, .alias = env_.aliases.alias(kind, id)};
    };
    if (category == UtilityWorkbenchCategory::pointer) {
        const auto& selected = pointer().selectedMouseID().value();
        if (!selected) return std::nullopt;
        for (const auto& mouse : pointer().mouseDevices().value())
            if (mouse.id == *selected && mouse.stableIdentity)
                return target(UtilityPeripheralAliasKind::mouse, mouse.id, mouse.name);
    } else if (category == UtilityWorkbenchCategory::keyboard) {
        const auto selected = aliasSelectedKeyboard(*this);
        if (!selected) return std::nullopt;
        for (const auto& keyboard : aliasKeyboards(*this))
            if (keyboard.id == *selected && keyboard.stableIdentity)
                return target(UtilityPeripheralAliasKind::keyboard, keyboard.id, keyboard.name);
    }
    return std::nullopt;
}

bool UtilityWorkbenchModel::canRenameSelectedDevice(UtilityWorkbenchCategory category) const {
    if (category == UtilityWorkbenchCategory::keyboard) {
        const auto selected = aliasSelectedKeyboard(*this);
        if (!selected) return false;
        for (const auto& keyboard : aliasKeyboards(*this))
            if (keyboard.id == *selected) return keyboard.stableIdentity;
        return false;
    }
    const auto& selected = pointer().selectedMouseID().value();
    if (!selected) return false;
    const auto* mouse = pointer().listedMouse(*selected);
    return mouse && mouse->stableIdentity;
}

bool UtilityWorkbenchModel::isValidAlias(const std::string& name) {
    return UtilityPeripheralAliasStore::validatedName(name).has_value();
}

std::optional<std::string> UtilityWorkbenchModel::alias(UtilityPeripheralAliasKind kind, const std::string& id) const {
    return env_.aliases.alias(kind, id);
}

bool UtilityWorkbenchModel::targetIsConnected(const UtilityDeviceAliasTarget& target) const {
    if (target.kind == UtilityPeripheralAliasKind::mouse) {
        const auto* mouse = pointer().listedMouse(target.deviceID);
        return mouse && mouse->stableIdentity;
    }
    for (const auto& keyboard : aliasKeyboards(*this))
        if (keyboard.id == target.deviceID && keyboard.stableIdentity) return true;
    return false;
}

void UtilityWorkbenchModel::setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) {
    if (!targetIsConnected(target)) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::disconnected);
    env_.aliases.setAlias(name, target.kind, target.deviceID);
    peripheralAliasRevision_.set(peripheralAliasRevision_.value() + 1);
}

void UtilityWorkbenchModel::clearAlias(const UtilityDeviceAliasTarget& target) {
    if (!targetIsConnected(target)) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::disconnected);
    env_.aliases.setAlias(std::nullopt, target.kind, target.deviceID);
    peripheralAliasRevision_.set(peripheralAliasRevision_.value() + 1);
}

}  // namespace quillmar::workbench
