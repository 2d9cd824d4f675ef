#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaDetailSections.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"
#include "platform/core/Clock.h"

class QWidget;

namespace quillmar::uikit {
struct KitEnvironment;
struct FeatureRowInputs;
}  // namespace quillmar::uikit

namespace quillmar::workbench {
class UtilityWorkbenchModel;
}  // namespace quillmar::workbench

namespace quillmar::utilities::views {

// What a workbench page lends the cards an area shows on it; everything outlives the cards.
struct WorkbenchCardsContext {
    workbench::UtilityWorkbenchModel& model;
    const uikit::KitEnvironment& kit;
    // The categories the page shows, so an area makes no cards a page never shows.
    const std::vector<UtilityWorkbenchCategory>& categories;
    // What the cards are made under: the content of the page's rows.
    QWidget& parent;
    // The page's guide sheet for a feature.
    std::function<void(const workbench::UtilityWorkbenchFeature&)> openGuide;
    // Brings the rows up to date after the current event, as when the cards' area tells that a
    // row became ready or stopped being so.
    std::function<void()> refreshRows;
    // The page's detail sheet for a feature, brought forward in place of any other.
    std::function<void(const workbench::UtilityWorkbenchFeature&)> openDetail;
    // Closes the page's detail sheet, only when it is the sheet of `feature` if one is named.
    std::function<void(std::optional<UtilityBackendFeatureID> feature)> closeDetail;
    // The page itself, over which an area's own dialogs come up.
    QWidget& page;
    const platform::Clock& clock;
};

// One area's own cards on one workbench page: the equaliser above the audio rows, the disk cards,
// the display group, the conveniences' panels, the keyboard lockout's overlay. Each time the page lays out a category
// it asks every area, in the order it was given them, for the cards above the rows (asked first, so an area can let go
// of what another category showed), those after each row and those below the rows. The cards are the area's to make,
// keep or drop; it hides those it does not return.
class WorkbenchPageCards {
public:
    virtual ~WorkbenchPageCards() = default;

    virtual std::vector<QWidget*> above(UtilityWorkbenchCategory category) = 0;
    virtual std::vector<QWidget*> after(UtilityBackendFeatureID row) {
        (void)row;
        return {};
    }
    virtual std::vector<QWidget*> below(UtilityWorkbenchCategory category) {
        (void)category;
        return {};
    }
    // Why a row of the area's cannot be used yet (an interface key), as the switch of a device
    // the system has not read yet; none while it can.
    virtual std::optional<std::string_view> notReadyReasonKey(UtilityBackendFeatureID row) const {
        (void)row;
        return std::nullopt;
    }
};

// What a page lends the editors an area puts under its rows' main lines; it outlives them.
struct WorkbenchRowEditorContext {
    workbench::UtilityWorkbenchModel& model;
    const uikit::KitEnvironment& kit;
};

// An area's views as the workbench's pages use them: made once by the app over the area's parts,
// asked by each page for cards of its own, for the editors of the rows the area owns and for what
// it reads again when a page or a sheet comes up, and by each detail sheet for the area's section.
// Every page and sheet asks every area; an area answers only for its own rows and categories.
class WorkbenchAreaViews {
public:
    virtual ~WorkbenchAreaViews() = default;

    // The editors `feature`'s row carries under its main line (sliders, key switches), put into
    // `inputs`; nothing for a row not the area's. The sliders only move the shown value while they
    // are dragged; the change reaches the system once, when the drag ends.
    virtual void addRowEditors(const WorkbenchRowEditorContext& context,
                               const workbench::UtilityWorkbenchFeature& feature,
                               uikit::FeatureRowInputs& inputs) const {
        (void)context;
        (void)feature;
        (void)inputs;
    }
    // What the area's editors show: `redraw` when a value they show changes, `relayout` when what
    // they offer changes. The page holds the subscriptions.
    virtual std::vector<base::Subscription> followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                             const std::function<void()>& redraw,
                                                             const std::function<void()>& relayout) const {
        (void)model;
        (void)redraw;
        (void)relayout;
        return {};
    }
    // Whether the devices of `category` (its mice, its keyboards) cannot be chosen now, as while the
    // chosen one's profile is put in force; no for a category whose devices are not the area's.
    virtual bool deviceChoiceBusy(const workbench::UtilityWorkbenchModel& model,
                                  UtilityWorkbenchCategory category) const {
        (void)model;
        (void)category;
        return false;
    }
    // A page laid out `rows` (again): the area reads what their editors offer.
    virtual void rowsShown(workbench::UtilityWorkbenchModel& model,
                           const std::vector<UtilityBackendFeatureID>& rows) const {
        (void)model;
        (void)rows;
    }
    // A page of `category` came up or the app came forward with it: the area reads again what
    // can change outside the app.
    virtual void pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const {
        (void)model;
        (void)category;
    }
    // A page went out of sight: what only a shown page needs stops.
    virtual void pageHidden(workbench::UtilityWorkbenchModel& model) const { (void)model; }
    // A detail sheet of `row` opened.
    virtual void detailOpened(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const {
        (void)model;
        (void)row;
    }
    // The app came forward while a detail sheet of `row` is open.
    virtual void detailBecameActive(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const {
        (void)model;
        (void)row;
    }

    // Whether `feature`'s row is offered on the page although the model does not drive it: its
    // sheet holds the area's own view, which works whenever the page has the area's views.
    virtual bool offersRow(const workbench::UtilityWorkbenchFeature& feature) const {
        (void)feature;
        return false;
    }

    // None: the area has no cards of its own.
    virtual std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const {
        (void)context;
        return nullptr;
    }
    // The section of the sheet's feature; none when its detail kind is not one of the area's.
    virtual std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const {
        (void)context;
        return nullptr;
    }
};

}  // namespace quillmar::utilities::views
