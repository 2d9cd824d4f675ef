/*
 * Builds the ticker's placeholder row. Each call draws a new random id, so two placeholders with
 * the same texts differ under == while showsSameAs still treats them as equal.
 */
#include "Quillmar/Dashboard/DashboardEvent.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {

DashboardEvent DashboardEvent::waiting(std::string_view titleKey, std::string_view lang,
                                       const l10n::Localizer& localizer) {
    return DashboardEvent{.kind = localizer.tr("dashboard.waiting.kind", lang),
                          .title = localizer.tr(titleKey, lang),
                          .detail = std::string(kNoTime),
                          .color = uikit::DS::grey()};
}

}  // namespace quillmar::dashboard
