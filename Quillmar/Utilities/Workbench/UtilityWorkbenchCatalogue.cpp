/*
 * Turns the areas' feature tables into the rows of the workbench page, with texts in the language
 * selected at that moment. features() picks, orders and fills the rows, and describe(), category()
 * and rowlessTitleKey() find their entry through row(). The tables are spans and own nothing, so
 * the rows behind them must outlive the catalogue and the pointers it hands out.
 */
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"

#include <algorithm>
#include <set>

namespace quillmar::workbench {
namespace {

using utilities::UtilityBackendFeatureID;

constexpr std::string_view kDefaultStatusKey = "utility.ui.e0317622ae";

}  // namespace

UtilityWorkbenchCatalogue::UtilityWorkbenchCatalogue(const l10n::Localizer& localizer,
                                                     std::function<std::string()> selectedLanguage, Tables tables)
    : localizer_(localizer), selectedLanguage_(std::move(selectedLanguage)), tables_(std::move(tables)) {}

std::string UtilityWorkbenchCatalogue::text(std::string_view key) const {
    // Without a language function, or when it gives an empty string, the texts are looked up in
    // English.
    std::string lang = selectedLanguage_ ? selectedLanguage_() : std::string();
    return localizer_.tr(key, lang.empty() ? "en" : lang);
}

std::vector<UtilityWorkbenchFeature> UtilityWorkbenchCatalogue::features() const {
    std::vector<const WorkbenchFeatureRow*> listed;
    // The section is tested before the id is inserted, so an entry without a section does not use
    // up its id.
    std::set<UtilityBackendFeatureID> seen;
    for (const auto& table : tables_)
        for (const auto& row : table)
            if (row.section && seen.insert(row.id).second) listed.push_back(&row);
    // Stable, so equal places keep table order: places 20, 10, 20 come out as the second, the
    // first, the third.
    std::stable_sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) { return a->place < b->place; });

    std::vector<UtilityWorkbenchFeature> rows;
    rows.reserve(listed.size());
    for (const auto* row : listed) {
        UtilityWorkbenchFeature feature{
            .id = row->id,
            .category = *row->section,
            .title = text(row->titleKey),
            .summary = text(row->summaryKey),
            .condition = text(row->conditionKey),
            .control = row->control,
            .actionTitle = std::nullopt,
            .defaultStatus = {},
        };
        describe(feature);
        // An empty key means the row has no action, so the title stays unset and no empty key is
        // looked up.
        if (!row->actionTitleKey.empty()) feature.actionTitle = text(row->actionTitleKey);
        if (row->showsDefaultStatus) feature.defaultStatus = text(kDefaultStatusKey);
        rows.push_back(std::move(feature));
    }
    return rows;
}

void UtilityWorkbenchCatalogue::describe(UtilityWorkbenchFeature& feature) const {
    const auto* found = row(feature.id);
    if (!found) return;
    feature.detail = found->detail;
    feature.approvedCopy = found->approvedCopy;
    feature.explanationKey = std::string(found->explanationKey);
    feature.needsInputAccess = found->needsInputAccess;
    feature.editsInline = found->editsInline;
    feature.detailNamesInputAccess = found->detailNamesInputAccess;
    feature.forOtherMakersKeyboard = found->forOtherMakersKeyboard;
    feature.followsChosenKeyboard = found->followsChosenKeyboard;
}

// Returns the first match in table order, or null. The pointer leads into the area's own table.
const WorkbenchFeatureRow* UtilityWorkbenchCatalogue::row(UtilityBackendFeatureID id) const {
    for (const auto& table : tables_)
        for (const auto& row : table)
            if (row.id == id) return &row;
    return nullptr;
}

std::optional<utilities::UtilityWorkbenchCategory> UtilityWorkbenchCatalogue::category(
    UtilityBackendFeatureID id) const {
    const auto* found = row(id);
    // None stands for two cases, a feature without an entry and an entry without a section;
    // callers who must tell them apart need row().
    return found ? found->section : std::nullopt;
}

std::optional<std::string_view> UtilityWorkbenchCatalogue::rowlessTitleKey(UtilityBackendFeatureID id) const {
    const auto* found = row(id);
    if (!found || found->section || found->titleKey.empty()) return std::nullopt;
    return found->titleKey;
}

}  // namespace quillmar::workbench
