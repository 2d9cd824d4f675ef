/*
 * Serves four file manager rows of the workbench: a switch for the path bar and three actions that
 * first ask for a place. Calls come in on the main queue. Creating a file, opening a terminal and
 * reading preferences then go to the read queue, while copying a path runs directly in the
 * picker's answer. Results come back to the main queue through the weak anchor and are dropped
 * once the area is gone. Queued work uses services captured by reference, so these must outlive
 * it. Status texts, failures and log entries pass through the shared operations object.
 */
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"

#include <array>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar::utilities::conveniences {
namespace {

using workbench::UtilityWorkbenchText;
using F = UtilityBackendFeatureID;
using Places = workbench::WorkbenchPlacePicker::Places;

constexpr std::string_view kCreatingKey = "utility.ui.2467f62f41";
constexpr std::string_view kCopiedKey = "utility.ui.e79bb997e7";
constexpr std::string_view kTerminalOpenedKey = "utility.ui.867fc52514";

UtilityWorkbenchText text(std::string_view key) {
    return UtilityWorkbenchText::key(key);
}

// The file manager preferences whose switch the workbench reads back.
struct FinderReadback {
    UtilityBackendFeatureID feature;
    const char* key;
    const char* domain;
};
// Ties a feature to the preference key and domain it is read from; refreshFinderPreferences walks
// this table, so a further switch to read back needs just a new entry.
constexpr FinderReadback kFinderReadbacks[] = {
    {UtilityBackendFeatureID::finderPathBar, "ShowPathbar", "com.apple.finder"},
};

// A stored Boolean as it stands, a number by whether it is non-zero; anything else is off.
bool storedSwitch(const std::optional<nlohmann::json>& value) {
    // A missing value is off, and so is text such as "1" or "true", since just JSON booleans and
    // numbers are looked at. A stored 2 is on and 0.0 is off.
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return false;
}

}  // namespace

ConveniencesWorkbenchArea::ConveniencesWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {}

bool ConveniencesWorkbenchArea::perform(UtilityBackendFeatureID id) {
    // False tells the caller that the feature is not handled here. True means that the picker was
    // asked, not that the action succeeded.
    if (id != F::finderNewFile && id != F::finderCopyPath && id != F::finderOpenTerminal) return false;
    // A new file needs a folder to hold it, while the other two actions accept a file as well.
    const auto places = id == F::finderNewFile ? Places::folders : Places::filesAndFolders;
    // The answer may come after this method has returned, so it keeps the id by value and the area
    // weakly.
    services_.placePicker.choose(places, [weak = anchor_.weak(), id](std::optional<std::filesystem::path> place) {
        // A cancelled picker changes nothing at all.
        if (!place || place->empty()) return;
        // The answer arrives on the main queue, so the area can be used directly here, provided it
        // still exists.
        base::WeakAnchor<ConveniencesWorkbenchArea>::with(weak, [&](ConveniencesWorkbenchArea& area) {
            if (id == F::finderNewFile)
                area.createNewFile(*place);
            else if (id == F::finderCopyPath)
                area.copyPath(*place);
            else
                area.openTerminal(*place);
        });
    });
    return true;
}

void ConveniencesWorkbenchArea::copyPath(const std::filesystem::path& item) {
    // A failure is shown on the row and ends the action, so the status and the log entry below
    // follow only a successful copy.
    try {
        services_.finderActions.copyPath(item);
    } catch (const std::exception& error) {
        ops_.fail(F::finderCopyPath, UtilityErrorReport::of(error));
        return;
    }
    ops_.setStatus(F::finderCopyPath, text(kCopiedKey));
    ops_.log(F::finderCopyPath, "copy", "verified", {});
}

void ConveniencesWorkbenchArea::openTerminal(const std::filesystem::path& item) {
    // Starting a program is kept off the main queue.
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue,
                               &actions = services_.finderActions, item] {
        // Carries an exception from the read queue to the main queue, where the operations object
        // may be told; empty means the terminal was opened.
        std::optional<UtilityErrorReport> failure;
        try {
            actions.openTerminal(item);
        } catch (const std::exception& error) {
            failure = UtilityErrorReport::of(error);
        }
        base::WeakAnchor<ConveniencesWorkbenchArea>::post(mainQueue, weak, [failure](ConveniencesWorkbenchArea& area) {
            if (failure) return area.ops_.fail(F::finderOpenTerminal, *failure);
            area.ops_.setStatus(F::finderOpenTerminal, text(kTerminalOpenedKey));
            area.ops_.log(F::finderOpenTerminal, "open", "verified", {});
        });
    });
}

void ConveniencesWorkbenchArea::createNewFile(const std::filesystem::path& folder) {
    const auto id = F::finderNewFile;
    ops_.setBusy(id, true);
    // The generation number travels with the work, so that a slow first request ending after a
    // second one has begun can be told apart from it.
    const std::uint64_t generation = ops_.beginQueuedOperation(id, text(kCreatingKey));
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue,
                               &actions = services_.finderActions, folder, generation, id] {
        // Holds either the created path or the failure. It starts as an empty path, which one of
        // the two assignments below replaces.
        std::variant<std::filesystem::path, UtilityErrorReport> outcome;
        try {
            outcome = actions.createNewFile(folder, "untitled.txt");
        } catch (const std::exception& error) {
            outcome = UtilityErrorReport::of(error);
        }
        base::WeakAnchor<ConveniencesWorkbenchArea>::post(
            mainQueue, weak, [outcome, generation, id](ConveniencesWorkbenchArea& area) {
                auto& ops = area.ops_;
                // Only the newest request's result is shown.
                if (!ops.finishBusyOperation(id, generation)) return;
                // An outdated request has already returned above, so its failure stays as silent
                // as its success.
                if (const auto* failure = std::get_if<UtilityErrorReport>(&outcome)) return ops.fail(id, *failure);
                // The row and lastCreatedFile show the path that came back, not the name that was
                // asked for.
                const auto& created = std::get<std::filesystem::path>(outcome);
                area.lastCreatedFile_.set(created);
                ops.setStatus(id, created.filename().string());
                ops.log(id, "create", "verified", {});
            });
    });
}

void ConveniencesWorkbenchArea::switchPathBar(bool enabled, bool previous) {
    // The work captures the finder controller and the wanted value but not the area, so running it
    // does not depend on the area still being there.
    ops_.runQueuedToggle(enabled, previous, F::finderPathBar, services_.readQueue,
                         [&finder = services_.finder, enabled] { return finder.setLiveFinderPathBar(enabled); });
}

void ConveniencesWorkbenchArea::refreshFinderPreferences() {
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &finder = services_.finder] {
        // Collected as plain values on the read queue, so the area is touched only in the posted
        // step at the end.
        std::vector<std::pair<UtilityBackendFeatureID, bool>> switches;
        for (const auto& readback : kFinderReadbacks) {
            std::optional<nlohmann::json> value;
            // A read that throws leaves the value empty, which storedSwitch turns into off, and
            // the loop goes on with the next entry.
            try {
                value = finder.copyPreferenceValue(readback.key, readback.domain);
            } catch (const std::exception&) {
            }
            switches.emplace_back(readback.feature, storedSwitch(value));
        }
        // A file manager that keeps no path bar setting is said on the row before any click.
        std::optional<UtilityWorkbenchText> pathBarUnavailable;
        // If the question itself fails, the reason stays empty, just as when there is none to
        // report.
        try {
            pathBarUnavailable = finder.pathBarUnavailableReason();
        } catch (const std::exception&) {
        }
        base::WeakAnchor<ConveniencesWorkbenchArea>::post(
            mainQueue, weak, [switches = std::move(switches), pathBarUnavailable](ConveniencesWorkbenchArea& area) {
                for (const auto& [feature, on] : switches) area.ops_.showReadback(feature, on);
                // Passed on even when empty, so each refresh states the present answer and not
                // only a new obstacle.
                area.ops_.setUnavailableReason(F::finderPathBar, pathBarUnavailable);
            });
    });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

constexpr std::string_view kPathBarStatusKey = "utility.ui.d98e5af4c5";

// The three action rows set just an id and a title; their other fields keep the defaults of the
// row type.
constexpr std::array<WorkbenchFeatureRow, 4> kConvenienceRows{{
    {.id = UtilityBackendFeatureID::finderPathBar,
     .section = Section::finder,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.0452f828b1",
     .summaryKey = "utility.ui.01610cecef",
     .conditionKey = "utility.ui.61212b51e0",
     .approvedCopy = 26,
     .place = 190},
    {.id = UtilityBackendFeatureID::finderNewFile, .titleKey = "utility.views.title.new_file"},
    {.id = UtilityBackendFeatureID::finderCopyPath, .titleKey = "utility.views.title.copy_path"},
    {.id = UtilityBackendFeatureID::finderOpenTerminal, .titleKey = "utility.views.title.open_terminal"},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> ConveniencesWorkbenchArea::rows() {
    // The table has static storage, so the returned span stays valid for the whole run.
    return kConvenienceRows;
}

bool ConveniencesWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id != F::finderPathBar) return false;
    // The state shown at this moment goes along as the previous value of the toggle.
    switchPathBar(enabled, ops_.isOn(id));
    return true;
}

std::optional<UtilityWorkbenchText> ConveniencesWorkbenchArea::readbackText(UtilityBackendFeatureID id,
                                                                            bool enabled) const {
    // Nothing is returned for the other features, as only the path bar has a read-back text here.
    if (id != F::finderPathBar) return std::nullopt;
    // The status text is filled with the word for on (켜짐) or off (꺼짐).
    return UtilityWorkbenchText::filled(UtilityWorkbenchText::key(kPathBarStatusKey), {enabled ? "켜짐" : "꺼짐"});
}

}  // namespace quillmar::utilities::conveniences
