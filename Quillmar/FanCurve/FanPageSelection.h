#pragma once

#include <cstdint>
#include <optional>

#include "Quillmar/FanCurve/FanDraftBands.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::fanpage {

// What the page shows as chosen: the mode card, the preset, the custom preset and the curve
// in the editor. An apply records the selection it establishes, so that a refused apply can
// put back the one that is really in force.
struct FanPageSelection {
    std::int64_t selectedFanMode = 1;  // a mode card's feature id: 1 macOS default, 2 curve control
    std::int64_t selectedPreset = 9;   // 8, 9, 10 the system presets, 12 custom, 11 none
    std::optional<shared::Uuid> selectedCustomPresetID;
    FanDraftBands bands;

    friend bool operator==(const FanPageSelection&, const FanPageSelection&) = default;
};

}  // namespace quillmar::fanpage
