/*
 * Builds the workbench's areas and its catalogue, restores the stored switches and keeps the
 * published toggle, status and error maps. Each map is copied, changed and set again as a whole.
 * Beside the shown strings the model keeps the texts they were rendered from, so a language change
 * can render them anew. An error mark lives only as long as its string equals the feature's
 * current status, and setting a status drops the marks that no longer match.
 */
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

#include <nlohmann/json.hpp>

namespace quillmar::workbench {
namespace {

using Control = UtilityWorkbenchFeature::Control;

constexpr std::string_view kSwitchOnStatusKey = "utility.ui.414f13ede8";
constexpr std::string_view kSwitchOffStatusKey = "utility.ui.6609ccb10f";

UtilityWorkbenchCatalogue::Tables tablesOf(const std::vector<std::unique_ptr<WorkbenchArea>>& areas) {
    UtilityWorkbenchCatalogue::Tables tables;
    for (const auto& area : areas) tables.push_back(area->features());
    return tables;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list:
// env_ must come before areas_, and areas_ before catalogue_, which reads their tables.
UtilityWorkbenchModel::UtilityWorkbenchModel(UtilityWorkbenchEnvironment environment)
    : env_(std::move(environment)),
      areas_([this] {
          std::vector<std::unique_ptr<WorkbenchArea>> made;
          // The areas receive a reference to a model still under construction; the catalogue and
          // the stored toggles are not there yet.
          const WorkbenchAreaSupport support{*this, env_.mainQueue, env_.readWorkQueue, env_.lifecycleWorkQueue,
                                             env_.defaults};
          for (const auto& make : env_.areas)
              if (auto area = make(support)) made.push_back(std::move(area));
          return made;
      }()),
      catalogue_(env_.localizer, env_.selectedLanguage, tablesOf(areas_)) {
    loadState();

    // The window switcher is no longer a switch of its own; an old stored state is dropped.
    if (auto toggles = toggles_.value(); toggles.erase(UtilityBackendFeatureID::finderWindowSwitcher) > 0) {
        toggles_.set(std::move(toggles));
        saveToggles();
    }
    env_.defaults.remove(std::string(obsoleteProfileGuardKey));
    bool settled = false;
    // The call stands left of the || so that each area is asked. With settled first, one area
    // returning true would keep the later ones from settling.
    for (const auto& area : areas_) settled = area->settleStoredSwitches() || settled;
    if (settled) saveToggles();

    // Runs after settling, so the texts show the final switch values. Rows with other controls get
    // no status here.
    for (const auto& row : catalogue_.features()) {
        if (row.control != Control::toggle && row.control != Control::configurableToggle) continue;
        setStatus(row.id, text(isOn(row.id) ? kSwitchOnStatusKey : kSwitchOffStatusKey));
    }

    configureCallbacks();
    // The callback ignores the language it is given, and shown() asks selectedLanguage again, so
    // that must already return the new one. It also holds a plain this, so the subscription must
    // not outlive the model.
    if (env_.languageChanges)
        languageSubscription_ = env_.languageChanges->subscribe([this](const std::string&) { languageChanged(); });
}

std::string UtilityWorkbenchModel::shown(const UtilityWorkbenchText& text) const {
    const std::string stored = env_.selectedLanguage ? env_.selectedLanguage() : std::string();
    const std::string lang = stored.empty() ? "en" : stored;
    return text.rendered([&](std::string_view key) { return env_.localizer.tr(key, lang); });
}

// All or nothing: one value that is not a boolean, as in {"a": true, "b": 1}, leaves the toggles
// empty. Unknown names are skipped and so vanish from the store at the next save.
void UtilityWorkbenchModel::loadState() {
    if (auto stored = env_.defaults.value(std::string(togglesKey)); stored && stored->is_object()) {
        bool allBooleans = true;
        for (const auto& [key, value] : stored->items()) allBooleans = allBooleans && value.is_boolean();
        if (allBooleans) {
            FeatureMap toggles;
            for (const auto& [key, value] : stored->items())
                if (auto id = utilities::utilityBackendFeatureID(key)) toggles[*id] = value.get<bool>();
            toggles_.set(std::move(toggles));
        }
    }
}

// A feature with no entry counts as off.
bool UtilityWorkbenchModel::isOn(UtilityBackendFeatureID id) const {
    const auto& toggles = toggles_.value();
    const auto found = toggles.find(id);
    return found != toggles.end() && found->second;
}

bool UtilityWorkbenchModel::isBusy(UtilityBackendFeatureID id) const {
    if (busyFeatureIDs_.value().contains(id)) return true;
    const auto* area = owner(id);
    return area && area->isBusy(id);
}

// Returns null for a feature in no area's table; if two areas list the same one, the earlier area
// wins. The areas keep ownership.
WorkbenchArea* UtilityWorkbenchModel::owner(UtilityBackendFeatureID id) const {
    for (const auto& area : areas_)
        for (const auto& row : area->features())
            if (row.id == id) return area.get();
    return nullptr;
}

std::optional<std::string> UtilityWorkbenchModel::shownStatus(UtilityBackendFeatureID id) const {
    const auto& status = status_.value();
    const auto found = status.find(id);
    if (found == status.end()) return std::nullopt;
    return found->second;
}

// Changes memory only; the caller decides when to call saveToggles, which lets a failed switch be
// undone without a write.
void UtilityWorkbenchModel::setToggleValue(UtilityBackendFeatureID id, bool value) {
    auto toggles = toggles_.value();
    toggles[id] = value;
    toggles_.set(std::move(toggles));
}

// Areas are told after the write. An area must not call this from togglesSaved, or the two would
// call each other without end.
void UtilityWorkbenchModel::saveToggles() {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [id, on] : toggles_.value()) stored[std::string(utilities::rawValue(id))] = on;
    env_.defaults.setValue(std::string(togglesKey), stored);
    for (const auto& area : areas_) area->togglesSaved();
}

void UtilityWorkbenchModel::setStatus(UtilityBackendFeatureID id, UtilityWorkbenchText text) {
    auto status = status_.value();
    // Rendered before the next line moves the text away.
    status[id] = shown(text);
    statusTexts_[id] = std::move(text);
    status_.set(std::move(status));
    pruneStatusErrors();
}

// If a status goes from "failed" to "on", the mark "failed" no longer matches and is dropped.
// Nothing is published when all marks stay.
void UtilityWorkbenchModel::pruneStatusErrors() {
    const auto& status = status_.value();
    TextMap kept;
    for (const auto& [id, error] : statusErrors_.value()) {
        const auto shown = status.find(id);
        if (shown != status.end() && shown->second == error) kept.emplace(id, error);
    }
    if (kept != statusErrors_.value()) statusErrors_.set(std::move(kept));
}

// Status and mark are rendered from the same message, which gives them the equal strings
// pruneStatusErrors looks for.
void UtilityWorkbenchModel::reportStatusError(UtilityBackendFeatureID id, UtilityWorkbenchText message) {
    setStatus(id, message);
    auto errors = statusErrors_.value();
    errors[id] = shown(message);
    statusErrorTexts_[id] = std::move(message);
    statusErrors_.set(std::move(errors));
}

// Removes the mark only; the message stays as an ordinary status.
void UtilityWorkbenchModel::clearStatusError(UtilityBackendFeatureID id) {
    if (!statusErrors_.value().contains(id)) return;
    auto errors = statusErrors_.value();
    errors.erase(id);
    statusErrors_.set(std::move(errors));
}

// Does not go through setStatus, which would compare a new status with a mark still in the old
// language and drop it. A string with no kept text stays as it is.
void UtilityWorkbenchModel::languageChanged() {
    TextMap status;
    for (const auto& [id, shownText] : status_.value()) {
        const auto written = statusTexts_.find(id);
        status[id] = written != statusTexts_.end() ? shown(written->second) : shownText;
    }
    // A mark stays exactly where it was, now in the new language, so it still matches its status.
    TextMap errors;
    for (const auto& [id, shownText] : statusErrors_.value()) {
        const auto written = statusErrorTexts_.find(id);
        errors[id] = written != statusErrorTexts_.end() ? shown(written->second) : shownText;
    }
    statusErrors_.set(std::move(errors));
    status_.set(std::move(status));
    for (const auto& area : areas_) area->languageChanged();
}

}  // namespace quillmar::workbench
