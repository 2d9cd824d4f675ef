/*
 * Turns the coordinator's state into what each row displays and does. rowSpec() gives a row its
 * identity and texts, and inputs() adds the switch, busy and disabled flags, status and callbacks.
 * Switches and the count read the coordinator live through bindings, while flags and status texts
 * are values taken at the time of the call, so inputs() must be called again after a change. User
 * actions go straight to the coordinator; no result is stored here.
 */
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanelModel.h"

#include <algorithm>

#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"

namespace quillmar::utilities::views {

namespace {

using uikit::FeatureGuideAvailability;
using uikit::FeatureSpec;
using Row = ConvenienceContractPanelModel::Row;

// All texts derive from one stem: "safari_style" gives the title
// "feature.convenience.safari_style", the label with ".desc" added, the result with ".result" and
// four modal texts ending in ".modal.1" to ".modal.4". A new record therefore needs language keys
// in exactly this pattern.
FeatureSpec catalogueSpec(std::int64_t id, const std::string& stem, FeatureGuideAvailability availability) {
    const std::string key = "feature.convenience." + stem;
    FeatureSpec spec;
    spec.id = id;
    spec.title = key;
    spec.uiLabel = key + ".desc";
    spec.isDesktopGreyOut = false;
    spec.modal = {key + ".modal.1", key + ".modal.2", key + ".modal.3", key + ".modal.4"};
    spec.result = key + ".result";
    spec.guideAvailability = availability;
    return spec;
}

// Joins a row to two separate numberings: the disk warning is record 41 in the catalogue but text
// 33 in the approved copy. The numbers are not interchangeable.
struct RowCopy {
    Row row;
    std::int64_t catalogueID;
    std::int64_t copyNumber;
};

// The file manager's display preferences: their rows, features and texts (not catalogue records).
struct PreferenceRow {
    // The identifiers 62 and 63 do not occur in ConveniencePage::specs(), so rowSpec() has to
    // handle these rows before it searches the catalogue.
    Row row;
    conveniences::UtilityInputFinderFeatureID feature;
    std::int64_t specID;
    const char* key;
};
constexpr PreferenceRow kPreferenceRows[] = {
    {Row::finderHiddenFiles, conveniences::UtilityInputFinderFeatureID::hidden, 62, "convenience.finder_hidden_files"},
    {Row::finderStatusBar, conveniences::UtilityInputFinderFeatureID::statusBar, 63, "convenience.finder_status_bar"},
};

// Null means the row is no display preference, which rowSpec() uses to move on to its other cases.
// inputs() dereferences the result directly, so a row handled there as a preference must have an
// entry in the table.
const PreferenceRow* fileManagerPreferenceRow(Row row) {
    for (const auto& entry : kPreferenceRows)
        if (entry.row == row) return &entry;
    return nullptr;
}

// rowSpec() dereferences its search in this table without a check. A new row that has no branch of
// its own there needs an entry here, with a catalogue number that specs() contains.
constexpr RowCopy kRowCopies[] = {
    {Row::diskWarning, 41, 33},
    {Row::dockRecentApps, 42, 28},
    {Row::finderCommandTWindow, 57, 27},
    {Row::safariStyle, 59, 29},
};

}  // namespace

const std::vector<FeatureSpec>& ConveniencePage::baseSpecs() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<FeatureSpec> specs = [] {
        std::vector<FeatureSpec> all;
        const std::pair<std::int64_t, const char*> base[] = {
            {41, "disk_eject_warning"},  {42, "dock_recent_apps"},      {43, "animation_zero"},
            {44, "auto_launch_block"},   {45, "crash_reporter_silent"}, {46, "finder_programmer"},
            {47, "quicklook_text_copy"},
        };
        for (const auto& [id, stem] : base) all.push_back(catalogueSpec(id, stem, FeatureGuideAvailability::hold));
        return all;
    }();
    return specs;
}

const std::vector<FeatureSpec>& ConveniencePage::labSpecs() {
    static const std::vector<FeatureSpec> specs = {
        catalogueSpec(57, "finder_command_t_window", FeatureGuideAvailability::copyReady),
        catalogueSpec(59, "safari_style", FeatureGuideAvailability::copyReady),
        catalogueSpec(61, "finder_rename", FeatureGuideAvailability::copyReady),
    };
    return specs;
}

const std::vector<FeatureSpec>& ConveniencePage::specs() {
    static const std::vector<FeatureSpec> specs = [] {
        // Copies the base list before appending, which leaves baseSpecs() itself unchanged. The
        // result runs 41 to 47, then 57, 59 and 61.
        auto all = baseSpecs();
        all.insert(all.end(), labSpecs().begin(), labSpecs().end());
        return all;
    }();
    return specs;
}

ConvenienceContractPanelModel::ConvenienceContractPanelModel(conveniences::SystemConvenienceCoordinator& coordinator,
                                                             const uikit::KitEnvironment& environment,
                                                             ConvenienceContractSection section,
                                                             std::function<void()> openSafariSettings)
    : coordinator_(coordinator),
      environment_(environment),
      section_(section),
      openSafariSettings_(std::move(openSafariSettings)) {}

std::vector<Row> ConvenienceContractPanelModel::rows() const {
    // The file manager's rows, each where the coordinator offers it.
    std::vector<Row> finder{Row::finderCommandTWindow};
    // With the rename action offered but not the preferences, the "all" section gives disk
    // warning, dock, Command-T, rename, browser style. The order of this vector is the order on
    // screen.
    if (coordinator_.renameActionOffered()) finder.push_back(Row::finderRenameAction);
    if (coordinator_.fileManagerPreferencesOffered())
        finder.insert(finder.end(), {Row::finderHiddenFiles, Row::finderStatusBar});
    switch (section_) {
        case ConvenienceContractSection::all: {
            std::vector<Row> all{Row::diskWarning, Row::dockRecentApps};
            all.insert(all.end(), finder.begin(), finder.end());
            all.push_back(Row::safariStyle);
            return all;
        }
        case ConvenienceContractSection::finder:
            return finder;
        case ConvenienceContractSection::system:
            return {Row::diskWarning};
        case ConvenienceContractSection::apps:
            return {Row::dockRecentApps, Row::safariStyle};
    }
    // Reached only when section_ holds a value outside the four enumerators.
    return {};
}

void ConvenienceContractPanelModel::shown() {
    // Each section asks only for what its rows need: finder refreshes just the file manager's
    // preferences, system and apps just the general state, and "all" does both.
    if (section_ != ConvenienceContractSection::finder) coordinator_.refresh();
    if (section_ == ConvenienceContractSection::all || section_ == ConvenienceContractSection::finder)
        coordinator_.refreshFileManagerPreferences();
}

FeatureSpec ConvenienceContractPanelModel::rowSpec(Row row) {
    if (const auto preference = fileManagerPreferenceRow(row)) {
        const std::string key = preference->key;
        FeatureSpec spec;
        spec.id = preference->specID;
        spec.title = key;
        spec.uiLabel = key + ".desc";
        spec.modal = {key + ".more"};
        spec.guideAvailability = FeatureGuideAvailability::copyReady;
        return spec;
    }
    // The rename action shares number 61 with the catalogue's rename record but brings its own
    // texts, so it is built here and has no entry in kRowCopies.
    if (row == Row::finderRenameAction) {
        FeatureSpec spec;
        spec.id = 61;
        spec.title = "convenience.finder_rename.action";
        spec.uiLabel = "convenience.finder_rename.action.desc";
        spec.modal = {"convenience.finder_rename.action.more"};
        spec.guideAvailability = FeatureGuideAvailability::copyReady;
        return spec;
    }
    const auto copy = *std::find_if(std::begin(kRowCopies), std::end(kRowCopies),
                                    [&](const RowCopy& entry) { return entry.row == row; });
    const auto& catalogue = ConveniencePage::specs();
    const auto record = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const FeatureSpec& spec) { return spec.id == copy.catalogueID; });
    // The identity and the grey-out flag come from the catalogue, the visible texts from the
    // approved copy. For the dock row that means record 42 with text 28.
    const FeatureSpec approved = uikit::UtilityApprovedCopy::spec(copy.copyNumber);
    FeatureSpec spec;
    spec.id = record->id;
    spec.isDesktopGreyOut = record->isDesktopGreyOut;
    spec.title = approved.title;
    spec.uiLabel = approved.uiLabel;
    spec.modal = approved.modal;
    spec.result.clear();
    // Replaces the catalogue's availability: the base records 41 and 42 are on hold there, yet
    // their rows here have approved texts to show.
    spec.guideAvailability = FeatureGuideAvailability::copyReady;
    return spec;
}

std::optional<std::string> ConvenienceContractPanelModel::translated(const std::optional<std::string>& key) const {
    // A missing key stays a missing status and is not looked up as a text.
    if (!key) return std::nullopt;
    return environment_.tr(*key);
}

std::optional<std::string> ConvenienceContractPanelModel::diskWarningStatus() const {
    const auto& s = coordinator_.state();
    // A failure is reported only once the first refresh has finished and no change is under way,
    // so an old error does not show beside a running attempt.
    if (!s.didRefresh || s.diskApplying || !s.diskOperationFailed) return std::nullopt;
    // A failure without a code matches none of the cases below and ends at the general
    // "unavailable" text, as an unknown code does.
    const std::string code = s.diskFailureCode.value_or("");
    if (code == "ERR_RUNTIME_CALLER_UNAUTHORIZED" || code == "ERR_DEBUG_CALLER_UNAUTHORIZED")
        return "convenience.system.authorization_failed";
    if (code == "ERR_DISK_WARNING_PREFERENCE_READ") return "convenience.disk_warning.read_failed";
    // This system shows no eject warning at all: the row says so rather than blaming a file.
    if (code == "ERR_DISK_WARNING_PREFERENCE_UNSUPPORTED") return "convenience.disk_warning.unsupported";
    if (code == "daemon_unavailable") return "daemon_outage.control_reason";
    return "convenience.system.unavailable";
}

std::optional<std::string> ConvenienceContractPanelModel::finderCommandTStatus() const {
    const auto& s = coordinator_.state();
    // The permission comes first: when both flags are set, the row names the missing permission
    // and not the runtime failure.
    if (s.finderPermissionRequired) return "convenience.finder.permission_required";
    if (s.finderRuntimeFailed) return s.finderRuntimeFailureKey.value_or("convenience.system.unavailable");
    return std::nullopt;
}

uikit::FeatureRowInputs ConvenienceContractPanelModel::inputs(Row row) const {
    auto& coordinator = coordinator_;
    // The callbacks below capture the coordinator by reference and read its state when they run,
    // not when the row was drawn. They must not be called after the coordinator is gone.
    const auto& s = coordinator.state();
    uikit::FeatureRowInputs in;
    in.spec = rowSpec(row);
    // Shared defaults; the cases below override what differs. The range 1 to 20 has to match the
    // clamp in the dock row's count binding.
    in.showsToggle = true;
    in.accessoryColor = uikit::DS::blue();
    in.countAdjustmentRange = {1, 20};
    in.disabledBadgeKey = "common.ready_soon";
    // The switch shows the coordinator's state only: a change it refuses is never shown as made.
    const auto shows = [&coordinator](bool conveniences::SystemConvenienceCoordinator::State::*field) {
        // The member pointer lets one helper serve the switches backed by a plain flag in the
        // state. The empty setter drops the widget's own write; the request goes through onToggle
        // instead.
        return uikit::Binding<bool>{[&coordinator, field] { return coordinator.state().*field; }, [](bool) {}};
    };
    switch (row) {
        case Row::diskWarning:
            in.isOn = shows(&conveniences::SystemConvenienceCoordinator::State::diskWarningSuppressed);
            in.onToggle = [&coordinator](bool on) { coordinator.setDiskWarningSuppressed(on); };
            // Until the first refresh the row is busy with a "checking" badge, not disabled,
            // because an unavailable setting cannot yet be told from one not read. Afterwards a
            // missing setting disables it.
            in.isDisabled = s.didRefresh && !s.diskSettingAvailable;
            in.disabledBadgeKey = s.didRefresh ? "common.unavailable" : "common.checking";
            in.isBusy = !s.didRefresh || s.diskApplying;
            in.statusText = translated(diskWarningStatus());
            break;
        case Row::dockRecentApps:
            in.isOn = shows(&conveniences::SystemConvenienceCoordinator::State::dockRecentEnabled);
            in.onToggle = [&coordinator](bool on) {
                // Off is sent as a count of 0. On sends the applied count, not the pending one:
                // with 5 applied and 8 pending, switching on asks for 5.
                coordinator.applyDockRecent(on ? coordinator.state().dockRecentCount : 0);
            };
            in.isBusy = !s.didRefresh || s.dockApplying;
            if (s.dockOperationFailed) in.statusText = environment_.tr("convenience.dock_recent.failed");
            in.countAdjustment = uikit::Binding<std::int64_t>{
                [&coordinator] { return static_cast<std::int64_t>(coordinator.state().pendingDockRecentCount); },
                [&coordinator](std::int64_t count) {
                    // Clamped as a 64-bit value before narrowing, so the cast cannot overflow: 300
                    // becomes 20 and 0 becomes 1. The count control thus never passes on the 0
                    // that the switch uses for off.
                    coordinator.setPendingDockRecentCount(static_cast<int>(std::clamp<std::int64_t>(count, 1, 20)));
                }};
            // The count control's two texts are Korean source texts: shown through the language
            // pack so that every interface language reads them in its own words.
            in.countAdjustmentTitle = environment_.tr("최근 앱 표시 개수");
            in.countAdjustmentApplyTitle = environment_.tr("적용");
            // There is nothing to apply while both counts agree: 8 pending against 8 applied
            // disables the button, 8 against 5 enables it.
            in.countAdjustmentApplyDisabled = s.pendingDockRecentCount == s.dockRecentCount;
            in.onCountAdjustmentApply = [&coordinator] {
                // While the feature is off, applying a count sends nothing, since a nonzero count
                // is also how the switch turns the feature on.
                if (coordinator.state().dockRecentEnabled)
                    coordinator.applyDockRecent(coordinator.state().pendingDockRecentCount);
            };
            // Must stay after the assignments above, because it overrides them: without a dock the
            // row is disabled for good reason rather than busy, and this status replaces a failure
            // text.
            if (s.dockUnavailable) {
                in.countAdjustment.reset();  // no count to set without a dock
                in.isBusy = false;
                in.isDisabled = true;
                in.disabledBadgeKey = "common.unavailable";
                in.statusText = environment_.tr(conveniences::SystemConvenienceCoordinator::dockUnavailableKey);
            }
            break;
        case Row::finderCommandTWindow:
            in.isOn = shows(&conveniences::SystemConvenienceCoordinator::State::finderCommandTOpensWindow);
            in.onToggle = [&coordinator](bool on) { coordinator.setFinderCommandTOpensWindow(on); };
            in.statusText = translated(finderCommandTStatus());
            break;
        case Row::finderRenameAction:
            in.isOn = shows(&conveniences::SystemConvenienceCoordinator::State::renameActionEnabled);
            in.onToggle = [&coordinator](bool on) { coordinator.setRenameActionEnabled(on); };
            in.isBusy = s.renameActionApplying;
            // An error takes precedence over the note about kept entries, so the two are never
            // shown together.
            if (s.renameActionError)
                in.statusText = environment_.tr("convenience.finder_rename.action_failed") + " " + *s.renameActionError;
            else if (!s.renameActionKeptOwn.empty()) {
                // The user's own entries are named by their paths, which are the same in every
                // language.
                std::string paths;
                // The separator goes before each path but the first: "/a" and "/b" give "/a, /b",
                // passed on as a single value for the text.
                for (const auto& path : s.renameActionKeptOwn) paths += (paths.empty() ? "" : ", ") + path;
                in.statusText = workbench::filledText(environment_.tr("convenience.finder_rename.kept_own"), {paths});
            }
            break;
        case Row::finderHiddenFiles:
        case Row::finderStatusBar: {
            const auto feature = fileManagerPreferenceRow(row)->feature;
            // This copy serves the flags and status of the present drawing; the switch's binding
            // asks the coordinator again on each read.
            const auto preference = coordinator.fileManagerPreference(feature);
            in.isOn = uikit::Binding<bool>{
                [&coordinator, feature] { return coordinator.fileManagerPreference(feature).shown; }, [](bool) {}};
            in.onToggle = [&coordinator, feature](bool on) { coordinator.setFileManagerPreference(feature, on); };
            // Busy until the preference has been read once, and again during a change, which is
            // why the badge starts as "checking".
            in.isBusy = !preference.checked || preference.applying;
            in.disabledBadgeKey = "common.checking";
            // Captures the model itself, which is fine because the function is used only within
            // this call and is not stored in the inputs.
            const auto render = [this](const workbench::UtilityWorkbenchText& text) {
                return text.rendered([this](std::string_view key) { return environment_.tr(key); });
            };
            // Known before anyone tries: the row says why from the start.
            if (preference.unavailable) {
                // Clears the busy flag, which may still be set if the preference was never
                // checked. The status has one source at a time: the unavailability, then an error,
                // then the file manager's target.
                in.isBusy = false;
                in.isDisabled = true;
                in.disabledBadgeKey = "common.unavailable";
                in.statusText = render(*preference.unavailable);
            } else if (preference.error) {
                in.statusText = render(*preference.error);
            } else if (s.fileManagerTarget) {
                in.statusText = render(*s.fileManagerTarget);
            }
            break;
        }
        case Row::safariStyle:
            in.isOn = shows(&conveniences::SystemConvenienceCoordinator::State::safariStyleEnabled);
            in.onToggle = [&coordinator](bool on) { coordinator.setSafariStyleEnabled(on); };
            in.accessoryTitle = environment_.tr("convenience.safari_style.settings");
            in.accessorySystemImage = "textformat.size";
            // Hands the row a copy of the panel's callback; the model does not know what it opens.
            in.onAccessory = openSafariSettings_;
            if (s.safariStyleUnavailable) {
                in.isDisabled = true;
                in.disabledBadgeKey = "common.unavailable";
                in.statusText = environment_.tr(*s.safariStyleUnavailable);
                // Without its action the accessory opens no settings for a sheet that no browser
                // here would read. The title and image stay set.
                in.onAccessory = nullptr;
            }
            break;
    }
    return in;
}

}  // namespace quillmar::utilities::views
