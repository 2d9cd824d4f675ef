#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::dashboard {

// One explanation block of a pressure detail sheet, in the interface language.
struct PressureDetailSection {
    shared::Uuid id = shared::Uuid::random();  // new each time the sections are built
    std::string title;
    std::string body;
};

// The sheet's header for one measure.
struct PressureDetailHeader {
    std::string systemImage;
    uikit::DynamicColor color;
    std::string title;
    std::string subtitle;
};

// What the pressure detail sheet explains for each measure: the same five questions (what
// it is, why it is watched, what is healthy, what the figures mean, what happens when it is
// bad), answered per measure. No live values; only the measure and the language decide it.
class PressureDetailContent {
public:
    PressureDetailContent() = delete;

    static PressureDetailHeader header(PressureDetail detail, std::string_view lang, const l10n::Localizer& localizer);
    // The five sections in order, with new identities on every call.
    static std::vector<PressureDetailSection> sections(PressureDetail detail, std::string_view lang,
                                                       const l10n::Localizer& localizer);
};

}  // namespace quillmar::dashboard
