/*
 * Builds the identity string that tells keyboards apart, turns error codes into Korean messages,
 * and prunes typing state. Held keys are filed by source number, the active keyboard by identity
 * string. retainSources therefore takes a map from one to the other and checks each half against
 * its own side.
 */
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevice.h"

#include <limits>

#include "Quillmar/Utilities/Common/UtilityPeripheralDeviceID.h"

namespace quillmar::utilities::input {

std::string keyboardPhysicalID(std::int64_t vendor, std::int64_t product, const std::string& serial,
                               std::uint64_t location, std::uint64_t registry) {
    const std::string trimmed = trimmedDeviceText(serial);
    // A location above 4294967295 would be cut to 32 bits, so without a serial it is written out
    // here: vendor 1, product 2, location 4294967296 gives 1:2:l4294967296.
    if (!trimmed.empty() || location == 0 || location <= std::numeric_limits<std::uint32_t>::max())
        return stableDeviceID(vendor, product, trimmed,
                              location == 0 ? std::nullopt : std::optional<std::uint32_t>(location), registry);
    return std::to_string(vendor) + ":" + std::to_string(product) + ":l" + std::to_string(location);
}

std::string UtilityKeyboardDeviceError::description(UtilityKeyboardDeviceErrorCode code) {
    switch (code) {
        case UtilityKeyboardDeviceErrorCode::disconnected:
            return "키보드 연결이 바뀌었습니다. 장치를 다시 선택해 주세요.";
        case UtilityKeyboardDeviceErrorCode::unsupported:
            return "이 키보드의 반복 설정을 확인할 수 없습니다.";
        case UtilityKeyboardDeviceErrorCode::invalidValue:
            return "키 반복 설정 값이 허용 범위를 벗어났습니다.";
        case UtilityKeyboardDeviceErrorCode::writeFailed:
            return "키보드 반복 설정 적용에 실패했습니다.";
        case UtilityKeyboardDeviceErrorCode::restorationFailed:
            return "키보드 반복 설정의 원상 복구를 확인하지 못했습니다.";
    }
    return {};
}

UtilityKeyboardDeviceError::UtilityKeyboardDeviceError(UtilityKeyboardDeviceErrorCode code)
    : UtilityError("UtilityKeyboardDeviceError", static_cast<long>(code), description(code)), reason_(code) {}

void UtilityKeyboardActivityTracker::retainSources(const std::map<std::uint64_t, std::string>& sources) {
    std::erase_if(pressed, [&](const auto& entry) { return !sources.contains(entry.first); });
    if (!activeDeviceID) return;
    // Several sources can share one identity, so the keyboard stays active while one of them
    // remains.
    for (const auto& [source, identity] : sources)
        if (identity == *activeDeviceID) return;
    activeDeviceID.reset();
}

}  // namespace quillmar::utilities::input
