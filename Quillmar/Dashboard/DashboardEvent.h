#pragma once

#include <string>
#include <string_view>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::dashboard {

// One row of the event ticker. Its texts are already in the interface language.
struct DashboardEvent {
    shared::Uuid id = shared::Uuid::random();  // new for every event built
    std::string kind;                          // the short tag before the title
    std::string title;                         // the sentence
    std::string detail;                        // local "HH:mm:ss", "--:--:--" or a message
    uikit::DynamicColor color;                 // a design token

    // Shown while there is nothing (yet) to show: the waiting tag, `titleKey` translated, no
    // time, in grey.
    static DashboardEvent waiting(std::string_view titleKey, std::string_view lang, const l10n::Localizer& localizer);

    static constexpr std::string_view kNoTime = "--:--:--";

    friend bool operator==(const DashboardEvent&, const DashboardEvent&) = default;
    // The same row: what it shows, whatever its identity.
    bool showsSameAs(const DashboardEvent& other) const {
        return kind == other.kind && title == other.title && detail == other.detail && color == other.color;
    }
};

}  // namespace quillmar::dashboard
