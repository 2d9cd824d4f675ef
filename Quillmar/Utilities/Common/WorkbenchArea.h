#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::workbench {

// The kind of control a feature's row is drawn with.
enum class WorkbenchControl { toggle, configurableToggle, action, detail, unavailable };

// What a feature's detail sheet shows besides its general section.
enum class WorkbenchDetailKind {
    general,
    none,
    audioDevices,
    displayRows,
    displayLayout,
    livePeek,
    mouseProfile,
    fastLanguage,
    languageKey,
    windowSwitcher,
    safeEject,
    volumeUses,
    peripheralBatteries,
    nas,
    dropLog,
    benchmark,
};

// One feature an area owns: its stored name (`rawValue(id)`), where and how the page shows it,
// and the interface keys of its texts. A feature without a section has no row of its own; the
// page reaches it through detail panes, panels and actions, and its title key names its sheets.
struct WorkbenchFeatureRow {
    utilities::UtilityBackendFeatureID id;
    std::optional<utilities::UtilityWorkbenchCategory> section = std::nullopt;
    WorkbenchControl control = WorkbenchControl::toggle;
    std::string_view titleKey = {};
    std::string_view summaryKey = {};
    std::string_view conditionKey = {};
    std::string_view actionTitleKey = {};  // empty: the row has no button
    WorkbenchDetailKind detail = WorkbenchDetailKind::general;
    // The approved copy the row's guide shows; none: its own texts.
    std::optional<std::int64_t> approvedCopy = std::nullopt;
    // The detail sheet's explanation; empty: the summary and condition.
    std::string_view explanationKey = {};
    // Works only once the user lets the app watch the keyboard and pointer.
    bool needsInputAccess = false;
    // The switch or action reaches the area; false for a row the page shows as unavailable.
    bool driven = true;
    // The row shows the idle status until its first operation; the language key shows its key.
    bool showsDefaultStatus = true;
    // Where the row stands among the rows of its section, which may come from several areas;
    // lower first, equal ones in area order.
    int place = 1000;
    // The row carries its own editor under its main line, so its settings button shows its icon
    // alone.
    bool editsInline = false;
    // Its detail sheet says that it works only once the app may watch the keyboard and pointer.
    bool detailNamesInputAccess = false;
    // The row is shown only while an external keyboard of another maker than the machine's is
    // the chosen one.
    bool forOtherMakersKeyboard = false;
    // Its state follows the chosen keyboard's profile: the row waits until a keyboard is chosen.
    bool followsChosenKeyboard = false;
    // Its switch does nothing while this feature's operation runs (the pointer's switches while a
    // mouse profile is applied), whichever area owns either.
    std::optional<utilities::UtilityBackendFeatureID> waitsFor = std::nullopt;
};

// One utility area as the workbench façade drives it: the features it owns and what the façade
// hands it. The façade keeps its areas in activation order and hands every call about a feature
// to the area that lists it; what spans two areas is one of the hooks below, never a call from
// one area into another. Main queue.
class WorkbenchArea {
public:
    virtual ~WorkbenchArea() = default;

    virtual std::span<const WorkbenchFeatureRow> features() const = 0;

    // The switch of one of its features; false when the feature has no switch here.
    virtual bool setToggle(bool /*enabled*/, utilities::UtilityBackendFeatureID /*id*/) { return false; }
    // The one-shot action of one of its features; false when it has none.
    virtual bool perform(utilities::UtilityBackendFeatureID /*id*/) { return false; }

    // Once at creation, in area order: the monitors' and runtime's callbacks; nothing starts.
    virtual void configureCallbacks() {}
    // Once after the stored switches are read, before any status is shown: a switch the area
    // never starts from storage is put back off here (the façade saves afterwards).
    virtual bool settleStoredSwitches() { return false; }
    // Starts what the stored switches ask for; the façade journals a throw and goes on.
    virtual void activate() {}
    // Hands everything back to the system; the stored switches stay. Runs in reverse area order.
    virtual void deactivate() {}
    // The language changed: texts the area wrote itself are written again.
    virtual void languageChanged() {}

    // Hooks across areas.
    // An operation of the feature runs that the façade's busy set does not show.
    virtual bool isBusy(utilities::UtilityBackendFeatureID /*id*/) const { return false; }
    // The status a switch read back from the system shows; none: the façade's on/off text.
    virtual std::optional<UtilityWorkbenchText> readbackText(utilities::UtilityBackendFeatureID /*id*/,
                                                             bool /*enabled*/) const {
        return std::nullopt;
    }
    // A queued switch of any area settled; the area may run what waited for it.
    virtual void toggleSettled(utilities::UtilityBackendFeatureID /*id*/) {}
    // The switches were written to the defaults.
    virtual void togglesSaved() {}

protected:
    WorkbenchArea() = default;
    WorkbenchArea(const WorkbenchArea&) = default;
    WorkbenchArea& operator=(const WorkbenchArea&) = default;
};

// An area whose features are one fixed table, `Area::rows()`, which the catalogue reads without
// making the area. Such an area holds on to what it drives, so it is never copied.
template <class Area>
class TabledWorkbenchArea : public WorkbenchArea {
public:
    TabledWorkbenchArea(const TabledWorkbenchArea&) = delete;
    TabledWorkbenchArea& operator=(const TabledWorkbenchArea&) = delete;

    std::span<const WorkbenchFeatureRow> features() const final { return Area::rows(); }

protected:
    TabledWorkbenchArea() = default;
};

// What the workbench lends an area it makes itself: its operations, the main queue, a serial
// queue for reads and one for starting and stopping monitors, and the defaults. All of it
// outlives the area; the queues stop before the area goes.
struct WorkbenchAreaSupport {
    WorkbenchOperations& operations;
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& readQueue;
    platform::DispatchQueue& lifecycleQueue;
    platform::DefaultsStore& defaults;
};

// Makes one area over the backends the caller holds; called once, when the workbench is built.
using WorkbenchAreaMaker = std::function<std::unique_ptr<WorkbenchArea>(const WorkbenchAreaSupport&)>;

// Where an area starts among the others, as the area declares it: it is made, configured and
// activated after every area it `needs` (and torn down before them); among the areas free to start,
// the lower `place` goes first, equal ones in the order they were listed. A need that names no area
// on the list is met (a test's workbench without that area).
struct WorkbenchAreaStart {
    std::string_view name;
    std::span<const std::string_view> needs = {};
    int place = kAddedAreaPlace;
    // Where an area added to the workbench starts unless it says otherwise: after the built-in
    // areas and before the display tools.
    static constexpr int kAddedAreaPlace = 500;
};

// One area on the workbench's list: where it starts and how it is made. An empty maker is no area.
struct WorkbenchAreaEntry {
    WorkbenchAreaStart start;
    WorkbenchAreaMaker make;
};

}  // namespace quillmar::workbench
