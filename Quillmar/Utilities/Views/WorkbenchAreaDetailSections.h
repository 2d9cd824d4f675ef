#pragma once

#include <algorithm>
#include <functional>
#include <span>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"

class QVBoxLayout;
class QWidget;

namespace quillmar::uikit {
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::workbench {
class UtilityWorkbenchModel;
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

// One detail kind a section shows, and the member of `Section` that lays it out.
template <class Section>
struct DetailBuilder {
    workbench::WorkbenchDetailKind kind;
    void (Section::*build)(QVBoxLayout& column, QWidget& parent);
};

// Whether one of `builders` lays `kind` out.
template <class Section>
bool buildsKind(std::span<const DetailBuilder<Section>> builders, workbench::WorkbenchDetailKind kind) {
    return std::ranges::any_of(builders, [kind](const auto& builder) { return builder.kind == kind; });
}

// Lays `kind` out with its builder; a kind none of them lays out shows nothing.
template <class Section>
void buildKind(Section& section, std::span<const DetailBuilder<Section>> builders, workbench::WorkbenchDetailKind kind,
               QVBoxLayout& column, QWidget& parent) {
    for (const auto& builder : builders)
        if (builder.kind == kind) return (section.*builder.build)(column, parent);
}

// A section that lays each of its kinds out with one member of `Section`, as
// `Section::builders()` lists them; it shows for a feature whose detail kind is on that list.
template <class Section>
class DetailSectionOfKinds : public WorkbenchDetailSection {
public:
    // Whether `context`'s feature shows one of these sections.
    static bool shows(const WorkbenchDetailContext& context) {
        return buildsKind(Section::builders(), context.feature.detail);
    }

    void build(QVBoxLayout& column, QWidget& parent) final {
        buildKind(static_cast<Section&>(*this), Section::builders(), context_.feature.detail, column, parent);
    }

protected:
    explicit DetailSectionOfKinds(const WorkbenchDetailContext& context) : context_(context) {}

    const WorkbenchDetailContext context_;
};

}  // namespace quillmar::utilities::views
