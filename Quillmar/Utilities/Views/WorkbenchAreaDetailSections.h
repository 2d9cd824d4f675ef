#pragma once

#include <functional>

class QVBoxLayout;
class QWidget;

namespace quillmar::uikit {
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::workbench {
class UtilityWorkbenchModel;
struct UtilityWorkbenchFeature;
}  // namespace quillmar::workbench

namespace quillmar::utilities::views {

// What a detail sheet lends the section an area shows in it; everything outlives the section.
struct WorkbenchDetailContext {
    workbench::UtilityWorkbenchModel& model;
    const uikit::KitEnvironment& kit;
    // The sheet's feature, brought up to the current language along with the sheet.
    const workbench::UtilityWorkbenchFeature& feature;
    // The sheet: what the section's connections and deferred calls are bound to.
    QWidget& sheet;
    // Builds the section again after the current event, never under the control whose press
    // changed the state.
    std::function<void()> rebuild;
};

// One area's part of a detail sheet, chosen by the row's detail kind. It follows what it shows
// (asking the sheet to rebuild) and lays its widgets out each time the sheet builds its section.
class WorkbenchDetailSection {
public:
    virtual ~WorkbenchDetailSection() = default;

    // Lays the section out into `column`, its widgets made under `parent`; whatever the last
    // build laid out is gone.
    virtual void build(QVBoxLayout& column, QWidget& parent) = 0;
    // Before the sheet clears the section: a widget that outlives the rebuilds is taken out here.
    virtual void clearing(QVBoxLayout& column) { (void)column; }
    // The sheet was hidden.
    virtual void sheetHidden() {}
};

}  // namespace quillmar::utilities::views
