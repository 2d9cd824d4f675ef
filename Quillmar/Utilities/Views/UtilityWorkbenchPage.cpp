/*
 * Shows the features of one workbench category as rows, with a category selector, a device chooser
 * and the cards that the areas supply. rebuild() relabels the selector, refills the device area
 * and lays out the rows, while refreshRows() only gives the existing rows new inputs. Model
 * changes take the second path; language and device changes take the first, and both wait for the
 * event loop. category_ is what is chosen and rows_ what is laid out, so the two agree only after
 * rebuildRows(). Row presses open sheets or go back to the model and services.
 */
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::ButtonLook;
using uikit::DS;
using uikit::KitLabel;
using workbench::UtilityWorkbenchFeature;

QString qs(const std::string& value) {
    return QString::fromStdString(value);
}

ButtonLook segmentLook(const std::string& title, std::string_view symbol, bool selected) {
    return ButtonLook{
        .title = title,
        .systemImage = std::string(symbol),
        .titleFont = uikit::FontToken{.size = 14, .weight = uikit::FontToken::Weight::medium},
        .symbolFont = uikit::FontToken{.size = 13},
        .titleFit = uikit::TextFit::oneLine(0.8),
        .content = selected ? uikit::DynamicColor::white() : DS::textPri(),
        .fill = selected ? DS::blue() : DS::interactiveSurface(),
        .outline = selected ? DS::blue() : DS::interactiveBorder(),
        .cornerRadius = 8,
        .horizontalPadding = 10,
        .verticalPadding = 6,
        .spacing = 6,
    };
}

}  // namespace

// The selector, device area and scroll area must stand before the cards are made, as the cards
// take the scrolled content as parent. The final rebuild() gives the buttons the titles they are
// created without.
UtilityWorkbenchPage::UtilityWorkbenchPage(UtilityWorkbenchPageServices services,
                                           std::vector<UtilityWorkbenchCategory> categories,
                                           const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      kit_(kit),
      categories_(std::move(categories)),
      category_(p::initialCategory(categories_)) {
    setObjectName("utilityWorkbenchPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 2, 16, 0);
    column->setSpacing(12);
    buildSelector(column);
    buildDeviceArea(column);

    auto* scroll = rowsScroll_ = plainScrollArea(this);
    auto* content = new QWidget(scroll);
    rowsColumn_ = new QVBoxLayout(content);
    rowsColumn_->setContentsMargins(4, 0, 4, 18);
    rowsColumn_->setSpacing(12);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    // The areas' cards first, as the equaliser's stands above the rows.
    for (const auto* area : services_.areaViews) {
        auto cards = area->makeCards({
            .model = services_.model,
            .kit = kit_,
            .categories = categories_,
            .parent = *content,
            .openGuide = [this](const auto& feature) { openGuide(feature); },
            .refreshRows = [this] { scheduleRefresh(); },
            .openDetail = [this](const auto& feature) { openDetail(feature); },
            .closeDetail =
                [this](std::optional<UtilityBackendFeatureID> feature) {
                    // Without an id, whichever detail sheet is open closes; with one, only that
                    // feature's sheet does.
                    if (detail_ && (!feature || detail_->feature().id == *feature)) detail_->close();
                },
            .page = *this,
            .clock = services_.clock,
        });
        // An area may return no cards. Dropping the null here lets the later loops use each entry
        // of cards_ unchecked.
        if (cards) cards_.push_back(std::move(cards));
    }

    auto& model = services_.model;
    // These values change what a row shows but are not used to lay rows out anew, so a refresh in
    // place is enough.
    const auto later = [this](const auto&) { scheduleRefresh(); };
    subscriptions_.push_back(model.toggles().subscribe(later));
    subscriptions_.push_back(model.status().subscribe(later));
    subscriptions_.push_back(model.statusErrors().subscribe(later));
    subscriptions_.push_back(model.busyFeatureIDs().subscribe(later));
    subscriptions_.push_back(model.unavailableReasons().subscribe(later));
    // The rebuild runs after the signalling code has returned. With the page as the timer's
    // context, a pending one is dropped if the page is destroyed first.
    subscriptions_.push_back(
        kit_.selectedLanguage.subscribe([this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); }));
    // Peripherals are optional. A connected or selected device can change the picker's entries and
    // which rows apply, so these take the full rebuild and not just a refresh.
    if (auto* devices = services_.peripherals) {
        const auto rebuildLater = [this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); };
        subscriptions_.push_back(devices->mouseDevices().subscribe(rebuildLater));
        subscriptions_.push_back(devices->keyboardDevices().subscribe(rebuildLater));
        subscriptions_.push_back(devices->selectedMouseID().subscribe(rebuildLater));
        subscriptions_.push_back(devices->selectedKeyboardID().subscribe(rebuildLater));
        subscriptions_.push_back(devices->keyboardActivityStatus().subscribe(rebuildLater));
        subscriptions_.push_back(devices->peripheralAliasRevision().subscribe(rebuildLater));
    }
    followRowEditors();
    rebuild();
}

UtilityWorkbenchPage::~UtilityWorkbenchPage() = default;

UtilityWorkbenchDetail* UtilityWorkbenchPage::detailSheet() const {
    return detail_;
}

UtilityWorkbenchGuide* UtilityWorkbenchPage::guideSheet() const {
    return guide_;
}

UtilityPresetAddSheet* UtilityWorkbenchPage::presetSheet() const {
    return preset_;
}

UtilityDeviceAliasSheet* UtilityWorkbenchPage::aliasSheet() const {
    return alias_;
}

void UtilityWorkbenchPage::buildSelector(QVBoxLayout* column) {
    // One category leaves nothing to choose. categoryButtons_ then stays empty and the loop in
    // rebuild() does nothing.
    if (categories_.size() < 2) return;
    auto* bar = new QWidget(this);
    bar->setObjectName("categorySelector");
    bar->setFixedWidth(420);
    bar->setAccessibleName(qs(text("utility.ui.152cd51f18")));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(6);
    for (const auto category : categories_) {
        auto* button = new uikit::LookButton({}, bar);
        button->setFocusPolicy(Qt::StrongFocus);
        // Checked is chosen: a click checks the button, and so does assistive technology, which
        // toggles a checkable button without clicking it. The shown category stays checked.
        connect(button, &QAbstractButton::toggled, this, [this, category, button](bool checked) {
            // Clicking the shown category unchecks its button, which is checked again at once;
            // that second signal ends in selectCategory(), which returns early. When another
            // category is chosen, category_ has already changed by the time the old button is
            // unchecked, so it stays unchecked.
            if (checked)
                selectCategory(category);
            else if (category == category_)
                button->setChecked(true);
        });
        row->addWidget(button, 1);
        // Buttons are added in the order of categories_, because rebuild() pairs the two lists by
        // index.
        categoryButtons_.push_back(button);
    }
    column->addWidget(bar, 0, Qt::AlignHCenter);
}

void UtilityWorkbenchPage::buildDeviceArea(QVBoxLayout* column) {
    deviceArea_ = new QWidget(this);
    auto* area = new QVBoxLayout(deviceArea_);
    area->setContentsMargins(8, 0, 8, 0);
    area->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    deviceLabel_ = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::oneLine(), deviceArea_);
    deviceLabel_->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(deviceLabel_);
    picker_ = new QComboBox(deviceArea_);
    uikit::adoptKitBehaviour(*picker_);
    picker_->setObjectName("devicePicker");
    picker_->setMinimumWidth(220);
    // activated comes from a choice by the user and not from clear(), addItem() or
    // setCurrentIndex(), so refilling the picker does not select a device. The first entry passes
    // on an empty id.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        auto* devices = services_.peripherals;
        if (!devices) return;
        const std::string id = picker_->itemData(index).toString().toStdString();
        if (category_ == UtilityWorkbenchCategory::pointer)
            devices->selectMouseProfile(id);
        else
            devices->selectKeyboardProfile(id);
    });
    row->addWidget(picker_);
    addButton_ = plainTextButton("", deviceArea_);
    addButton_->setObjectName("deviceAdd");
    // category_ is read when the button is pressed, so the one button serves whichever device
    // category is shown by then.
    connect(addButton_, &QAbstractButton::clicked, this, [this] { openPresetSheet(category_); });
    row->addWidget(addButton_);
    renameButton_ = plainTextButton("", deviceArea_);
    renameButton_->setObjectName("deviceRename");
    connect(renameButton_, &QAbstractButton::clicked, this, &UtilityWorkbenchPage::openAliasSheet);
    row->addWidget(renameButton_);
    activityButton_ = plainTextButton("", deviceArea_);
    activityButton_->setObjectName("keyboardActivity");
    connect(activityButton_, &QAbstractButton::clicked, this,
            [this] { openPresetSheet(UtilityWorkbenchCategory::keyboard); });
    row->addWidget(activityButton_);
    row->addStretch(1);
    area->addLayout(row);

    summaryLine_ = new QWidget(deviceArea_);
    auto* summaryRow = new QHBoxLayout(summaryLine_);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summary_ = new KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping(), summaryLine_);
    summaryRow->addWidget(summary_, 1, Qt::AlignTop);
    area->addWidget(summaryLine_);
    column->addWidget(deviceArea_);
}

// The early return also ends the chain of toggled signals that rebuild() sets off. category_ has
// to change before rebuild(), which reads it throughout; the rows are laid out first and the areas
// asked for new readings after.
void UtilityWorkbenchPage::selectCategory(UtilityWorkbenchCategory category) {
    if (category == category_) return;
    category_ = category;
    rebuild();
    refreshCategory();
}

void UtilityWorkbenchPage::rebuild() {
    for (std::size_t at = 0; at < categoryButtons_.size(); ++at) {
        const auto category = categories_[at];
        const std::string title = p::categoryTitle(category, [this](std::string_view key) { return text(key); });
        categoryButtons_[at]->setLook(segmentLook(title, p::categorySymbol(category), category == category_));
        categoryButtons_[at]->setAccessibleName(qs(title));
        // Qt ignores setChecked() on a button that is not checkable, so the order matters. Both
        // calls are repeated harmlessly on later rebuilds.
        categoryButtons_[at]->setCheckable(true);
        categoryButtons_[at]->setChecked(category == category_);
    }
    refreshDeviceArea();
    rebuildRows();
}

void UtilityWorkbenchPage::refreshDeviceArea() {
    const bool shown = p::hasDeviceArea(category_);
    deviceArea_->setVisible(shown);
    // A hidden area is left as it was. Changing the category runs rebuild(), so its contents are
    // filled anew before they are seen again.
    if (!shown) return;
    const bool pointer = category_ == UtilityWorkbenchCategory::pointer;
    deviceLabel_->setPlainText(text("utility.ui.6654f8b110"));
    auto* devices = services_.peripherals;

    picker_->clear();
    picker_->setAccessibleName(qs(text(pointer ? "utility.ui.6192495c32" : "utility.ui.ecad4b2154")));
    // This entry has an empty id and always sits at index 0, which the selection below falls back
    // on.
    picker_->addItem(qs(text(pointer ? "utility.ui.2f94f733b6" : "utility.ui.2661cefb5c")), QString());
    std::optional<std::string> selected;
    if (devices) {
        using Kind = input::UtilityPeripheralAliasKind;
        if (pointer) {
            // An alias set for the device wins over the name it reports, while the id stays
            // attached as item data for selection.
            for (const auto& mouse : devices->mouseDevices().value())
                picker_->addItem(qs(devices->alias(Kind::mouse, mouse.id).value_or(mouse.name)), qs(mouse.id));
            selected = devices->selectedMouseID().value();
        } else {
            for (const auto& keyboard : devices->keyboardDevices().value())
                picker_->addItem(qs(devices->alias(Kind::keyboard, keyboard.id).value_or(keyboard.name)),
                                 qs(keyboard.id));
            selected = devices->selectedKeyboardID().value();
        }
    }
    // findData() gives -1 for a device no longer listed. With two mice, selecting the second gives
    // index 2; once it is gone, -1 becomes 0 and the first entry shows.
    const int at = selected ? picker_->findData(qs(*selected)) : 0;
    picker_->setCurrentIndex(at < 0 ? 0 : at);
    // The pointer picker stays usable even while an area is busy; only the other device choice is
    // locked. scheduleRefresh() applies the same rule, so change both together.
    picker_->setEnabled(pointer || !deviceChoiceBusy(category_));

    const auto relabel = [](uikit::LookButton* button, const std::string& title) {
        // The look is copied and only its title replaced, which keeps the font, colours and
        // padding given at creation.
        auto look = button->look();
        look.title = title;
        button->setLook(look);
        button->setAccessibleName(qs(title));
    };
    relabel(addButton_, text("utility.ui.b73accca8a"));
    relabel(renameButton_, text("utility.alias.rename"));
    relabel(activityButton_, text("utility.ui.d1883d6bc0"));
    auto look = activityButton_->look();
    look.titleFont = DS::caption();
    activityButton_->setLook(look);
    renameButton_->setEnabled(devices && p::aliasTarget(category_, *devices).has_value());
    activityButton_->setVisible(!pointer && devices && devices->keyboardActivityStatus().value().has_value());

    const auto copy = p::deviceSummaryCopy(category_);
    summary_->setPlainText(uikit::UtilityApprovedCopy::text(copy, "summary", "", kit_));
    // The button takes its copy at construction, so each refresh needs a new one for the current
    // category and language. Deleting the old widget also takes it out of the layout.
    delete summaryMore_;
    summaryMore_ = new uikit::UtilityCopyMoreButton(copy, kit_, summaryLine_);
    summaryLine_->layout()->addWidget(summaryMore_);
}

// Works on copies, since the control of each feature is replaced by the effective one. The filter
// sees the feature as the model gives it, before that change. Both the layout and the refresh of
// rows use this list, so they judge features alike.
std::vector<UtilityWorkbenchFeature> UtilityWorkbenchPage::shownFeatures() const {
    p::DeviceSelection devices;
    if (auto* peripherals = services_.peripherals) {
        devices.selectedMouseID = peripherals->selectedMouseID().value();
        devices.selectedKeyboardID = peripherals->selectedKeyboardID().value();
        devices.keyboards = peripherals->keyboardDevices().value();
    }
    std::vector<UtilityWorkbenchFeature> shown;
    for (auto feature : services_.model.features()) {
        if (!p::showsRow(feature, category_, devices)) continue;
        // A row whose sheet holds an area's own view is offered whenever the page was given that
        // area's views, not by what the model drives.
        const bool driven =
            services_.model.drivesFeature(feature.id) ||
            std::ranges::any_of(services_.areaViews, [&feature](const auto* area) { return area->offersRow(feature); });
        feature.control = p::effectiveControl(feature, driven);
        shown.push_back(std::move(feature));
    }
    return shown;
}

// Takes the cheap path when the ids and category are unchanged, and otherwise replaces the rows.
// The order down the page is: cards above, each row followed by its own cards, cards below, then a
// stretch that takes up the spare height.
void UtilityWorkbenchPage::rebuildRows() {
    // The same rows of the same category are brought up to date where they stand: the list keeps
    // its scroll position and the keyboard focus stays on the control that has it.
    if (rowsCategory_ == category_ && showsRowsOf(shownFeatures())) {
        refreshRows();
        tellRowsShown();
        return;
    }
    // Other rows for the same category (a device chosen, a row that now applies): built anew,
    // then put back where the user was.
    std::optional<RowsPlace> place;
    // Only a rebuild within the same category restores scrolling and focus; the old place means
    // nothing among another category's rows. It must be read before the rows are cleared.
    if (rowsCategory_ == category_) place = rowsPlace();
    rowsCategory_ = category_;
    // Deletion waits for the event loop, so the old rows are hidden now to keep them from showing
    // among the new ones.
    for (auto& [id, row] : rows_) {
        rowsColumn_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // What is left in the column is the items of the cards and the stretch. Deleting an item
    // leaves its widget alive, so the cards can be placed again below.
    rows_.clear();
    while (auto* item = rowsColumn_->takeAt(0)) delete item;
    for (const auto& cards : cards_) addCards(cards->above(category_));
    for (const auto& feature : shownFeatures()) {
        // The row starts with empty inputs; refreshRows() fills it once it is in rows_, where it
        // is looked up by id.
        auto* row = new uikit::FeatureRow({}, kit_, rowsColumn_->parentWidget());
        row->setObjectName(qs("row-" + std::string(rawValue(feature.id))));
        rowsColumn_->addWidget(row);
        rows_.emplace_back(feature.id, row);
        for (const auto& cards : cards_) addCards(cards->after(feature.id));
    }
    for (const auto& cards : cards_) addCards(cards->below(category_));
    rowsColumn_->addStretch(1);
    refreshRows();
    tellRowsShown();
    if (place) restoreRowsPlace(*place);
}

// Remembers the focus by row id and kind of control, because the widgets themselves are about to
// be deleted. Focus on anything else in a row, such as an editor, still records the row.
UtilityWorkbenchPage::RowsPlace UtilityWorkbenchPage::rowsPlace() const {
    RowsPlace place;
    place.scroll = rowsScroll_->verticalScrollBar()->value();
    const QWidget* focus = QApplication::focusWidget();
    for (const auto& [id, row] : rows_) {
        if (!focus || !row->isAncestorOf(focus)) continue;
        place.focusedRow = id;
        if (focus == row->accessoryButton())
            place.control = RowsPlace::Control::accessory;
        else if (focus == row->moreButton())
            place.control = RowsPlace::Control::more;
    }
    return place;
}

void UtilityWorkbenchPage::restoreRowsPlace(const RowsPlace& place) {
    // The new rows show, and take their heights, once the event loop has placed them.
    QTimer::singleShot(0, this, [this, place] {
        // A scroll bar clamps its value to its range, so the content must take its new height
        // first. A saved value of 600 against a range still ending at 200 would land at 200.
        rowsColumn_->activate();
        rowsScroll_->widget()->adjustSize();
        rowsScroll_->verticalScrollBar()->setValue(place.scroll);
        if (!place.focusedRow) return;
        // The row is looked up when the timer fires, as it may have gone by then. A control that
        // is hidden or disabled gets no focus.
        auto* row = this->row(*place.focusedRow);
        if (!row) return;
        QWidget* control = row->toggleSwitch();
        if (place.control == RowsPlace::Control::accessory) control = row->accessoryButton();
        if (place.control == RowsPlace::Control::more) control = row->moreButton();
        if (control && control->isVisible() && control->isEnabled()) control->setFocus(Qt::OtherFocusReason);
    });
}

// Compares ids position by position, so the same features in another order count as different. A
// changed control does not: refreshRows() brings that up to date in place.
bool UtilityWorkbenchPage::showsRowsOf(const std::vector<workbench::UtilityWorkbenchFeature>& features) const {
    if (features.size() != rows_.size()) return false;
    for (std::size_t at = 0; at < features.size(); ++at)
        if (features[at].id != rows_[at].first) return false;
    return true;
}

// The areas get the ids in the order shown, after a rebuild and also when the rows stayed the
// same.
void UtilityWorkbenchPage::tellRowsShown() {
    std::vector<UtilityBackendFeatureID> shown;
    for (const auto& [id, row] : rows_) shown.push_back(id);
    for (const auto* area : services_.areaViews) area->rowsShown(services_.model, shown);
}

void UtilityWorkbenchPage::addRowEditors(const workbench::UtilityWorkbenchFeature& feature,
                                         uikit::FeatureRowInputs& inputs) {
    for (const auto* area : services_.areaViews)
        area->addRowEditors({.model = services_.model, .kit = kit_}, feature, inputs);
}

void UtilityWorkbenchPage::followRowEditors() {
    // A value the system reports back is shown in place; the editors stay as they are. What
    // changes what the editors offer lays the rows out again.
    const auto redraw = [this] {
        // rows_ is read at the time of the call, so the callback stays valid after the rows have
        // been replaced.
        for (const auto& [id, row] : rows_) row->refresh();
    };
    const auto relayout = [this] { scheduleRefresh(); };
    for (const auto* area : services_.areaViews)
        for (auto& subscription : area->followRowEditors(services_.model, redraw, relayout))
            subscriptions_.push_back(std::move(subscription));
}

// Merges a burst of changes: five signals before the event loop runs again cause one refresh. The
// flag is cleared before the work, so a change made during the refresh schedules another.
void UtilityWorkbenchPage::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refreshRows();
        // An area can become busy or free without a rebuild, so the picker's lock is brought up to
        // date here as well.
        if (p::hasDeviceArea(category_))
            picker_->setEnabled(category_ == UtilityWorkbenchCategory::pointer || !deviceChoiceBusy(category_));
    });
}

// Computes each row's complete inputs from the model and the selected devices and hands them over
// in one piece. It neither adds nor removes rows; that is left to rebuildRows().
void UtilityWorkbenchPage::refreshRows() {
    auto& model = services_.model;
    p::DeviceSelection devices;
    if (auto* peripherals = services_.peripherals) {
        devices.selectedMouseID = peripherals->selectedMouseID().value();
        devices.selectedKeyboardID = peripherals->selectedKeyboardID().value();
        devices.keyboards = peripherals->keyboardDevices().value();
    }
    // Without a trust check from the app, input access counts as granted. For the not-ready
    // reason, the first set of cards that gives a key wins.
    const p::RowContext context{
        .devices = devices,
        .trustedForInput = services_.trustedForInput ? services_.trustedForInput() : true,
        .mouseChoiceBusy = deviceChoiceBusy(UtilityWorkbenchCategory::pointer),
        .notReadyReasonKey = [this](UtilityBackendFeatureID id) -> std::optional<std::string_view> {
            for (const auto& cards : cards_)
                if (auto key = cards->notReadyReasonKey(id)) return key;
            return std::nullopt;
        },
    };
    const auto features = shownFeatures();
    for (const auto& feature : features) {
        auto* row = this->row(feature.id);
        // A feature that came to apply after the last layout has no row yet and is passed over
        // until the next rebuild.
        if (!row) continue;
        const auto state = p::rowState(feature, context, [this](std::string_view key) { return text(key); });
        uikit::FeatureRowInputs inputs;
        inputs.spec = p::rowSpec(feature);
        const auto id = feature.id;
        // The binding goes to the model by id on each read and write, so the switch holds no state
        // of its own that could fall behind.
        inputs.isOn = uikit::Binding<bool>{[&model, id] { return model.isOn(id); },
                                           [&model, id](bool on) { model.setToggle(on, id); }};
        inputs.isDisabled = state.disabled;
        inputs.disabledBadgeKey = "common.unsupported";
        inputs.isBusy = model.isBusy(id);
        const auto& errors = model.statusErrors().value();
        if (const auto found = errors.find(id); found != errors.end()) inputs.statusText = found->second;
        // A row that cannot be used says why beside its badge, unless it has its own error to show.
        if (state.disabled && state.disabledReasonKey && !inputs.statusText)
            inputs.statusText = text(*state.disabledReasonKey);
        // Known not to work here: it says why from the start, before any click.
        const auto& reasons = model.unavailableReasons().value();
        // Coming last, this overwrites both earlier texts: a feature with an error and an
        // unavailable reason shows the reason, disabled and with the other badge.
        if (const auto found = reasons.find(id); found != reasons.end()) {
            inputs.isDisabled = true;
            inputs.disabledBadgeKey = "common.unavailable";
            inputs.statusText = found->second.rendered([this](std::string_view key) { return text(key); });
        }
        inputs.accessoryTitle = state.accessoryTitle;
        inputs.accessorySystemImage = state.accessorySymbol;
        inputs.accessoryColor = DS::blue();
        // The feature is copied, as the local list is gone by the time of the press. The action is
        // the one decided at this refresh, not worked out anew when pressed.
        inputs.onAccessory = [this, feature, press = state.press] {
            switch (press) {
                case p::RowState::Press::explainInputAccess:
                    explainInputAccess();
                    break;
                case p::RowState::Press::perform:
                    if (services_.perform) services_.perform(feature);
                    break;
                case p::RowState::Press::openDetail:
                    openDetail(feature);
                    break;
            }
        };
        inputs.onMore = [this, feature] { openGuide(feature); };
        inputs.showsToggle = state.showsToggle;
        // The areas go last, so they receive inputs that already carry the row's state and can
        // still adjust them before they are handed over.
        addRowEditors(feature, inputs);
        row->setInputs(std::move(inputs));
        // The icon-only gear of an inline row still needs a name for assistive technology.
        if (state.accessoryTitle && state.accessoryTitle->empty())
            row->accessoryButton()->setAccessibleName(
                QString::fromStdString(text(state.locked ? "utility.ui.6b995a455e" : "utility.ui.115bced492")));
    }
}

// One busy area is enough to block the choice; with no areas it is free.
bool UtilityWorkbenchPage::deviceChoiceBusy(UtilityWorkbenchCategory category) const {
    return std::ranges::any_of(services_.areaViews, [this, category](const auto* area) {
        return area->deviceChoiceBusy(services_.model, category);
    });
}

// A widget added to a parent that is already visible stays hidden until it is shown, hence the
// explicit show().
void UtilityWorkbenchPage::addCards(const std::vector<QWidget*>& cards) {
    for (auto* card : cards) {
        rowsColumn_->addWidget(card);
        card->show();
    }
}

// Returns null for a feature that is not laid out, so callers must check.
uikit::FeatureRow* UtilityWorkbenchPage::row(UtilityBackendFeatureID id) const {
    for (const auto& [rowID, row] : rows_)
        if (rowID == id) return row;
    return nullptr;
}

// Pressing again for the same feature leaves its open sheet untouched; another feature's sheet is
// closed before the new one opens.
void UtilityWorkbenchPage::openDetail(const UtilityWorkbenchFeature& feature) {
    if (detail_) {
        if (detail_->feature().id == feature.id) return;
        detail_->close();
    }
    detail_ = new UtilityWorkbenchDetail(feature,
                                         {.model = services_.model,
                                          .explainInputAccess = [this] { explainInputAccess(); },
                                          .perform = services_.perform,
                                          .areaViews = services_.areaViews},
                                         kit_, this);
    detail_->open();
}

// Unlike the detail sheet, an open guide is replaced even when it is for the same feature.
void UtilityWorkbenchPage::openGuide(const UtilityWorkbenchFeature& feature) {
    if (guide_) guide_->close();
    guide_ = new UtilityWorkbenchGuide(feature, kit_, this);
    guide_->open();
}

void UtilityWorkbenchPage::openPresetSheet(UtilityWorkbenchCategory category) {
    // A sheet for the same category stays open as it is. The new sheet gets the busy test as a
    // callback, so it can ask again while it is open.
    if (preset_) {
        if (preset_->category() == category) return;
        preset_->close();
    }
    preset_ = new UtilityPresetAddSheet(
        category, services_.peripherals, services_.model,
        [this](UtilityWorkbenchCategory devices) { return deviceChoiceBusy(devices); }, kit_, this);
    preset_->open();
}

void UtilityWorkbenchPage::openAliasSheet() {
    if (!services_.peripherals) return;
    // The target is worked out anew at the press, since the device may have gone after the button
    // was enabled.
    auto target = p::aliasTarget(category_, *services_.peripherals);
    if (!target) return;
    if (alias_) alias_->close();
    alias_ = new UtilityDeviceAliasSheet(std::move(*target), *services_.peripherals, kit_, this);
    alias_->open();
}

void UtilityWorkbenchPage::explainInputAccess() {
    // A second request while a note is up is ignored, so rows and the detail sheet cannot stack
    // several.
    if (accessNote_) return;
    auto* note = new UtilityInputAccessNote(kit_, this);
    accessNote_ = note;
    note->open();
}

// Runs when the page is shown, the category changes or the window becomes active. Finder passes
// true to refreshInputPreferences(), pointer and keyboard pass false, and system and apps skip it
// but refresh the accessories.
void UtilityWorkbenchPage::refreshCategory() {
    // Each category reads its own area again; the other areas' readings come with them.
    if (category_ == UtilityWorkbenchCategory::system || category_ == UtilityWorkbenchCategory::apps)
        services_.model.refreshSystemAccessories();
    for (const auto* area : services_.areaViews) area->pageShown(services_.model, category_);
    // The trackpad switch, the speeds and the path bar can change outside the app.
    if (category_ == UtilityWorkbenchCategory::pointer || category_ == UtilityWorkbenchCategory::keyboard ||
        category_ == UtilityWorkbenchCategory::finder)
        services_.model.refreshInputPreferences(category_ == UtilityWorkbenchCategory::finder);
}

void UtilityWorkbenchPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCategory();
}

// pageShown() and pageHidden() do not pair up one to one: showing the page, switching category
// once and hiding it gives two of the first and one of the second.
void UtilityWorkbenchPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    for (const auto* area : services_.areaViews) area->pageHidden(services_.model);
}

void UtilityWorkbenchPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // ActivationChange arrives on losing the window's activation too, so only the gain is acted
    // on. The rows are refreshed directly because trustedForInput is a plain query with no
    // subscription, and its answer may have changed while another window was in use.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refreshCategory();
        refreshRows();
        if (detail_) detail_->applicationBecameActive();
    }
}

}  // namespace quillmar::utilities::views
