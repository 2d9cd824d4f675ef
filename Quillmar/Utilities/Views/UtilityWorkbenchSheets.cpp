/*
 * Builds the workbench's modal sheets: a feature's guide, its detail, the device alias form, the
 * picker for adding a device and the input access note. The base class gives them their header,
 * close button, painted card and a way to empty themselves. Four of them hand it a build routine
 * to run again in a new language; the device picker keeps its own subscriptions and rebuild.
 * Pointers to widgets therefore last only until the next rebuild. Rebuilds set off by
 * subscriptions wait for a zero timer, so no button is replaced inside its own click handler.
 * Presses go out through hooks or the peripherals object.
 */
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;
using Control = workbench::UtilityWorkbenchFeature::Control;

}  // namespace

// --- WorkbenchSheet -------------------------------------------------------------------------

WorkbenchSheet::WorkbenchSheet(const uikit::KitEnvironment& kit, QWidget* parent) : QDialog(parent), kit_(kit) {
    // Accepting, rejecting or closing the dialog also deletes it, so whoever opens a sheet must
    // not use a plain pointer to it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
}

// Empties the sheet so that a build can start again. The layout goes first because a widget holds
// one layout at a time and would refuse the new column; deleting it leaves the widgets alive.
// Direct children are enough, as each takes its own children along.
void WorkbenchSheet::clearContent() {
    delete layout();
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old widget has to be hidden now or it would be
        // drawn together with its replacement. The delay also lets a rebuild still read the old
        // widgets.
        child->hide();
        child->deleteLater();
    }
}

// Runs `rebuild` on an emptied sheet after each language change. It must therefore make a whole
// layout and set again every widget pointer the sheet keeps.
void WorkbenchSheet::followLanguage(std::function<void()> rebuild) {
    languageSubscription_ = kit_.selectedLanguage.subscribe([this, rebuild = std::move(rebuild)](const auto&) {
        // Having the sheet as context drops the call if the sheet is destroyed before the timer
        // fires.
        QTimer::singleShot(0, this, [this, rebuild] {
            clearContent();
            rebuild();
        });
    });
}

// Makes the title bar and returns it without placing it: the caller adds it to its own column. It
// also renames the window, so a rebuild in another language updates that name too.
QWidget* WorkbenchSheet::header(const std::string& title, const std::optional<std::string>& subtitle) {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 14, 16, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* titleLabel = new KitLabel(FontToken{.size = 17}, DS::textPri(), TextFit::lines(2), bar);
    titleLabel->setObjectName("sheetTitle");
    titleLabel->setPlainText(title);
    titles->addWidget(titleLabel);
    // The sheet is named by its title, for the window list and for assistive technology.
    setWindowTitle(QString::fromStdString(title));
    setAccessibleName(QString::fromStdString(title));
    if (subtitle) {
        auto* sub = new KitLabel(FontToken{.size = 11}, DS::blue(), TextFit::oneLine(), bar);
        sub->setPlainText(*subtitle);
        titles->addWidget(sub);
    }
    row->addLayout(titles, 1);
    auto* close = closeSymbolButton(text("utility.ui.1e8c10206f"), bar);
    // The guide and the input access note find the button again by this name; changing it here
    // would leave their `close_` null.
    close->setObjectName("sheetClose");
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignVCenter);
    return bar;
}

void WorkbenchSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), uikit::KitTheme::color(DS::card(), *this));
    QPainterPath outline;
    // The inset is half of the 1.25 pen, which keeps the whole stroke inside the widget. On a
    // sheet 560 wide the outline runs from 0.625 to 559.375 and the stroke covers 0 to 560;
    // without the inset its outer half would be cut off.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.625, 0.625, -0.625, -0.625), 12, 12);
    painter.setPen(QPen(uikit::KitTheme::color(DS::widgetBorder(), *this), 1.25));
    painter.drawPath(outline);
}

// --- UtilityWorkbenchGuide ----------------------------------------------------------------------

UtilityWorkbenchGuide::UtilityWorkbenchGuide(workbench::UtilityWorkbenchFeature feature,
                                             const uikit::KitEnvironment& kit, QWidget* parent)
    : WorkbenchSheet(kit, parent), feature_(std::move(feature)) {
    setFixedSize(560, 460);
    build();
    followLanguage([this] { build(); });
}

void UtilityWorkbenchGuide::build() {
    const auto& kit = kit_;
    // Only an unavailable feature gets a warning below, so the pointer is reset first; otherwise
    // it could still point at the label of the previous build.
    warning_ = nullptr;
    const auto spec = p::rowSpec(feature_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = header(kit.displayName(spec.title), text("utility.ui.c41d39c653"));
    close_ = top->findChild<QAbstractButton*>("sheetClose");
    column->addWidget(top);
    column->addWidget(new uikit::DividerLine(this));

    auto* scroll = plainScrollArea(this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(16, 16, 16, 16);
    bodyColumn->setSpacing(18);
    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* sectionTitle = new KitLabel(FontToken{.size = 14}, DS::blue(), TextFit::oneLine(), body);
    sectionTitle->setPlainText(text("utility.ui.01fba6464d"));
    section->addWidget(sectionTitle);
    explanation_ = new KitLabel(FontToken{.size = 13}, DS::textPri(), TextFit::wrapping(), body);
    explanation_->setLineSpacing(6);
    // The guide shows the first entry of the spec's modal texts; a spec without any gives an empty
    // explanation, as front() on an empty list is undefined.
    explanation_->setPlainText(kit.displayName(spec.modal.empty() ? std::string() : spec.modal.front()));
    section->addWidget(explanation_);
    bodyColumn->addLayout(section);
    if (feature_.control == Control::unavailable) {
        warning_ = new uikit::ContractStatusLine(text("utility.ui.38228a9ebc"), DS::orange(), kit, body);
        bodyColumn->addWidget(warning_);
    }
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    column->addWidget(new uikit::DividerLine(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch(1);
    footer_ = plainTextButton(text("utility.ui.1e8c10206f"), this);
    footer_->setObjectName("guideFooterClose");
    connect(footer_, &QAbstractButton::clicked, this, &QDialog::reject);
    footer->addWidget(footer_);
    column->addLayout(footer);
}

// --- UtilityWorkbenchDetail ---------------------------------------------------------------------

UtilityWorkbenchDetail::UtilityWorkbenchDetail(workbench::UtilityWorkbenchFeature feature, Hooks hooks,
                                               const uikit::KitEnvironment& kit, QWidget* parent)
    : WorkbenchSheet(kit, parent), feature_(std::move(feature)), hooks_(std::move(hooks)) {
    // A pane may open a feature without a row: its sheet still follows its area's table.
    hooks_.model.catalogue().describe(feature_);
    // Computed once, after the catalogue has described the feature, because the height depends on
    // it. Later language changes replace the feature's texts but leave this size as it is.
    setFixedSize(p::detailSheetWidth, p::detailSheetHeight(feature_));
    // The frame comes before the subscriptions because their handlers write to the status line and
    // the section column it creates.
    buildFrame();
    auto& model = hooks_.model;
    subscriptions_.push_back(model.status().subscribe([this](const auto&) { refreshStatus(); }));
    subscriptions_.push_back(model.busyFeatureIDs().subscribe([this](const auto&) { refreshSection(); }));
    // Every area hears of the opening before any is asked for a section.
    for (const auto* area : hooks_.areaViews) area->detailOpened(model, feature_.id);
    for (const auto* area : hooks_.areaViews) {
        // The first area to return a section supplies it and the later ones are not asked. If none
        // does, `areaSection_` stays null, which buildSection and hideEvent both check.
        areaSection_ = area->makeDetailSection(
            {.model = model, .kit = kit, .feature = feature_, .sheet = *this, .rebuild = [this] { refreshSection(); }});
        if (areaSection_) break;
    }
    refreshStatus();
    buildSection();
    // The frame must be first here as well: the other two calls fill the new status line and the
    // new column, while the old ones are already waiting for deletion.
    followLanguage([this] {
        buildFrame();
        refreshStatus();
        buildSection();
    });
}

// Makes everything around the section: header, explanation, an empty status line and the column
// that buildSection fills. It leaves the last two empty, so refreshStatus and buildSection have to
// follow it.
void UtilityWorkbenchDetail::buildFrame() {
    const auto& kit = kit_;
    // A feature with an empty explanation gets no label, and the pointer must not keep the one
    // from an earlier build.
    explanation_ = nullptr;
    // The model translates the catalogue's texts: take them again in the current language,
    // keeping the control the page chose.
    bool listed = false;
    // Iterates over copies, so the match can be moved into `feature_` whole; only the control is
    // carried over from the old value.
    for (auto fresh : hooks_.model.features()) {
        if (fresh.id != feature_.id) continue;
        fresh.control = feature_.control;
        feature_ = std::move(fresh);
        listed = true;
    }
    // A feature without a row has no translated title to take: the catalogue names it.
    if (const auto key = hooks_.model.catalogue().rowlessTitleKey(feature_.id); !listed && key)
        feature_.title = text(*key);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header(kit.displayName(p::rowSpec(feature_).title)));
    column->addWidget(new uikit::DividerLine(this));

    // The sheet keeps its fixed size; a section longer than it (many devices or displays)
    // scrolls below the header instead of running past the sheet's edge.
    auto* scroll = plainScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(16);
    const std::string explanation = p::detailExplanation(feature_, [this](std::string_view key) { return text(key); });
    if (!explanation.empty()) {
        explanation_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping(), body);
        explanation_->setLineSpacing(5);
        explanation_->setPlainText(explanation);
        content->addWidget(explanation_);
    }
    statusLine_ = new uikit::ContractStatusLine("", DS::textSec(), kit, body);
    content->addWidget(statusLine_);
    // Section rebuilds empty and refill this widget's column and leave the widget itself in place,
    // so the header, explanation and scroll area are untouched by a change of busy features.
    section_ = new QWidget(body);
    sectionColumn_ = new QVBoxLayout(section_);
    sectionColumn_->setContentsMargins(0, 0, 0, 0);
    sectionColumn_->setSpacing(12);
    content->addWidget(section_);
    content->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
}

UtilityWorkbenchDetail::~UtilityWorkbenchDetail() = default;

// Closing hides the sheet before its deletion, so the section hears of it while its widgets still
// exist.
void UtilityWorkbenchDetail::hideEvent(QHideEvent* event) {
    WorkbenchSheet::hideEvent(event);
    if (areaSection_) areaSection_->sheetHidden();
}

// Passed on to all areas, not just the one that made the section; the feature's id tells them
// which sheet is open.
void UtilityWorkbenchDetail::applicationBecameActive() {
    for (const auto* area : hooks_.areaViews) area->detailBecameActive(hooks_.model, feature_.id);
}

// Shows the model's status for this feature, or hides the line when the map has no entry or
// detailStatus treats the text as idle. The colour is derived from the text being shown, so both
// have to come from the same `shown` value.
void UtilityWorkbenchDetail::refreshStatus() {
    const auto& status = hooks_.model.status().value();
    const auto found = status.find(feature_.id);
    const auto translate = [this](std::string_view key) { return text(key); };
    const auto shown =
        p::detailStatus(found == status.end() ? std::nullopt : std::optional<std::string>(found->second), translate);
    statusLine_->setVisible(shown.has_value());
    if (shown) statusLine_->setStatus(*shown, p::detailStatusColor(*shown, translate));
}

// Each call queues its own rebuild, so two changes in one event build the section twice; the
// second run simply clears what the first one made.
void UtilityWorkbenchDetail::refreshSection() {
    // Rebuilt after the current event, never under the control whose press changed the state.
    QTimer::singleShot(0, this, [this] { buildSection(); });
}

// Replaces the section's content with what the feature's detail kind asks for. The general kind is
// built here even if an area supplied a section; the kinds under default go to the area's section.
void UtilityWorkbenchDetail::buildSection() {
    // The rows a section lays out in nested layouts go too, and nothing old stays drawn.
    const std::function<void(QLayout*)> clear = [&clear](QLayout* layout) {
        // Taking an item moves the rest up, so index 0 is the next one until the layout is empty
        // and takeAt returns null.
        while (auto* item = layout->takeAt(0)) {
            if (auto* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            } else if (auto* inner = item->layout()) {
                clear(inner);
            }
            // For a widget this frees just the layout's wrapper, since the widget has its own
            // deferred deletion. A nested layout is its own item, so it is deleted here and must
            // have been emptied before.
            delete item;
        }
    };
    // What outlives the rebuild (the benchmark under way) is taken out first.
    if (areaSection_) areaSection_->clearing(*sectionColumn_);
    clear(sectionColumn_);
    switch (p::detailSection(feature_)) {
        case p::DetailSection::general:
            buildGeneralSection(sectionColumn_);
            break;
        case p::DetailSection::none:
            break;
        default:
            // The other sections come with their areas' views; without them the feature is one
            // the app cannot use here.
            if (areaSection_)
                areaSection_->build(*sectionColumn_, *section_);
            else if (feature_.control == Control::unavailable)
                sectionColumn_->addWidget(
                    new uikit::ContractStatusLine(text("utility.ui.33d07dac9a"), DS::orange(), kit_, section_));
            break;
    }
}

void UtilityWorkbenchDetail::buildGeneralSection(QVBoxLayout* column) {
    const auto general = p::generalSection(feature_);
    if (general.showsUnavailable)
        column->addWidget(new uikit::ContractStatusLine(text("utility.ui.33d07dac9a"), DS::orange(), kit_, section_));
    if (general.showsInputAccess) {
        auto* access = plainTextButton(text("utility.ui.c60a2d167a"), section_);
        access->setObjectName("detailInputAccess");
        connect(access, &QAbstractButton::clicked, this, [this] {
            // This hook is optional and is looked at when the button is pressed.
            if (hooks_.explainInputAccess) hooks_.explainInputAccess();
        });
        column->addWidget(access, 0, Qt::AlignLeft);
    }
    // Without a perform hook the button is not made at all, which is why its handler can call the
    // hook unchecked.
    if (general.actionTitle && hooks_.perform) {
        auto* action = new UtilityWorkbenchActionButton(*general.actionTitle, "play.fill", section_);
        action->setObjectName("detailAction");
        // Reads `feature_` at the press, so the hook gets the feature as last refreshed, not a
        // copy from when the button was made.
        connect(action, &QAbstractButton::clicked, this, [this] { hooks_.perform(feature_); });
        column->addWidget(action, 0, Qt::AlignLeft);
    }
}

// --- UtilityDeviceAliasSheet --------------------------------------------------------------------

UtilityDeviceAliasSheet::UtilityDeviceAliasSheet(UtilityDeviceAliasTarget target,
                                                 UtilityWorkbenchPeripherals& peripherals,
                                                 const uikit::KitEnvironment& kit, QWidget* parent)
    : WorkbenchSheet(kit, parent), target_(std::move(target)), peripherals_(peripherals) {
    setFixedWidth(460);
    build();
    // The draft survives a new language: the old field is read before it goes.
    followLanguage([this] { build(); });
}

void UtilityDeviceAliasSheet::build() {
    // Must stay ahead of the new field's creation. On a rebuild the old field is only waiting for
    // deletion and still holds what was typed; on the first build there is no field and the stored
    // alias, or an empty text, is used.
    const QString draft = field_ ? field_->text() : QString::fromStdString(target_.alias.value_or(""));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 24);
    column->setSpacing(16);
    column->addWidget(header(text("utility.alias.title")));
    auto* body = new QVBoxLayout;
    // The column's 8 and these 16 set the body 24 from the sheet's edge, in line with the header,
    // which has 16 of its own inside the same column.
    body->setContentsMargins(16, 0, 16, 0);
    body->setSpacing(16);
    auto* original = new KitLabel(FontToken{.size = 12}, DS::textSec(), TextFit::wrapping(), this);
    original->setPlainText(p::filled(text("utility.alias.original"), {target_.originalName}));
    body->addWidget(original);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QString::fromStdString(text("utility.alias.placeholder")));
    field_->setAccessibleName(QString::fromStdString(text("utility.alias.field")));
    field_->setText(draft);
    body->addWidget(field_);
    auto* hint = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), this);
    hint->setPlainText(text("utility.alias.port_hint"));
    body->addWidget(hint);
    error_ = new KitLabel(DS::caption(), DS::red(), TextFit::wrapping(), this);
    error_->setObjectName("aliasError");
    // A rebuild brings a standing error back in the new language, because the key is kept rather
    // than the translated text.
    error_->setVisible(errorKey_.has_value());
    if (errorKey_) error_->setPlainText(text(*errorKey_));
    body->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    clear_ = plainTextButton(text("utility.alias.clear"), this, DS::red());
    clear_->setObjectName("aliasClear");
    // Follows the alias the sheet was opened with, not the typed draft: a device without one has
    // nothing to clear.
    clear_->setEnabled(target_.alias.has_value());
    auto* save = new UtilityWorkbenchActionButton(text("utility.alias.save"), "", this);
    save->setObjectName("aliasSave");
    save_ = save;
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    body->addLayout(buttons);
    column->addLayout(body);

    const auto follow = [this] { save_->setEnabled(p::isValidAlias(field_->text().toStdString())); };
    connect(field_, &QLineEdit::textChanged, this, follow);
    // Return reaches save() even while the save button is disabled, so save() cannot count on a
    // valid name and depends on the errors setAlias throws.
    connect(field_, &QLineEdit::returnPressed, this, &UtilityDeviceAliasSheet::save);
    connect(save_, &QAbstractButton::clicked, this, &UtilityDeviceAliasSheet::save);
    connect(clear_, &QAbstractButton::clicked, this, &UtilityDeviceAliasSheet::clear);
    // The draft was set before the signal was connected, so the button's first state needs this
    // call. With an empty field it starts disabled, as a valid alias has at least one character.
    follow();
}

void UtilityDeviceAliasSheet::showError(std::string_view key) {
    // Keeps an owned copy, since the view may not outlive the call and build() needs the key again
    // after a language change.
    errorKey_ = std::string(key);
    error_->setPlainText(text(key));
    error_->show();
}

// Closes the sheet only when the alias was stored. On an exception it stays open with the draft in
// place, so the user can correct the name or try again.
void UtilityDeviceAliasSheet::save() {
    try {
        peripherals_.setAlias(field_->text().toStdString(), target_);
        accept();
    } catch (const input::UtilityPeripheralAliasError& error) {
        // A device that has gone gets its own text; every other reason is reported as an invalid
        // name.
        showError(error.reason() == input::UtilityPeripheralAliasErrorCode::disconnected ? "utility.alias.disconnected"
                                                                                         : "utility.alias.invalid");
    } catch (const std::exception&) {
        showError("utility.alias.invalid");
    }
}

void UtilityDeviceAliasSheet::clear() {
    try {
        peripherals_.clearAlias(target_);
        accept();
    } catch (const std::exception&) {
        // No name is involved in clearing, so any failure is reported as a disconnected device.
        showError("utility.alias.disconnected");
    }
}

// --- UtilityPresetAddSheet ----------------------------------------------------------------------

UtilityPresetAddSheet::UtilityPresetAddSheet(UtilityWorkbenchCategory category,
                                             UtilityWorkbenchPeripherals* peripherals,
                                             workbench::UtilityWorkbenchModel& model,
                                             std::function<bool(UtilityWorkbenchCategory)> choiceBusy,
                                             const uikit::KitEnvironment& kit, QWidget* parent)
    : WorkbenchSheet(kit, parent),
      category_(category),
      peripherals_(peripherals),
      model_(model),
      choiceBusy_(std::move(choiceBusy)) {
    setFixedWidth(560);
    // The sheet also works without peripherals: it then has no device subscriptions and its lists
    // are empty.
    if (peripherals_) {
        // The delay matters most for the sheet's own buttons: choosing a mouse can change the
        // selected id, and rebuilding at once would remove the button during its click.
        const auto redraw = [this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); };
        subscriptions_.push_back(peripherals_->mouseDevices().subscribe(redraw));
        subscriptions_.push_back(peripherals_->selectedMouseID().subscribe(redraw));
        subscriptions_.push_back(peripherals_->keyboardCandidates().subscribe(redraw));
        subscriptions_.push_back(peripherals_->keyboardActivityStatus().subscribe(redraw));
        subscriptions_.push_back(peripherals_->peripheralAliasRevision().subscribe(redraw));
    }
    // `choiceBusy_` is a plain question that announces nothing, so a change in the model's busy
    // features is the cue to ask it again.
    subscriptions_.push_back(
        model_.busyFeatureIDs().subscribe([this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); }));
    // Subscribes directly instead of through followLanguage, because rebuild() already clears the
    // sheet itself.
    subscriptions_.push_back(
        kit.selectedLanguage.subscribe([this](const auto&) { QTimer::singleShot(0, this, [this] { rebuild(); }); }));
    rebuild();
}

UtilityPresetAddSheet::~UtilityPresetAddSheet() = default;

void UtilityPresetAddSheet::rebuild() {
    delete layout();
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    // These are plain pointers to the old rows' buttons and must go before the new rows are added.
    buttons_.clear();
    empty_ = nullptr;
    activity_ = nullptr;

    const bool pointer = category_ == UtilityWorkbenchCategory::pointer;
    const auto status = peripherals_ ? peripherals_->keyboardActivityStatus().value() : std::nullopt;
    // The keyboard page grows by 100 to 490 when there is an activity status, which adds two texts
    // below. The pointer page stays at 390 even if a status exists, as it does not show one.
    setFixedHeight(!pointer && status ? 490 : 390);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 24);
    column->setSpacing(16);
    column->addWidget(header(text(pointer ? "utility.ui.5265ab4069" : "utility.ui.1edbd7e816")));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 0, 16, 0);
    body->setSpacing(16);
    // Returns the label so that callers can keep the ones that are looked up later, such as the
    // empty-list and activity texts.
    const auto line = [&](const std::string& value, const uikit::FontToken& font = DS::body()) {
        auto* label = new KitLabel(font, DS::textSec(), TextFit::wrapping(), this);
        label->setPlainText(value);
        body->addWidget(label);
        return label;
    };
    // Adds one device with its button and records the button in list order. The action outlives
    // this rebuild's local lists, so it must capture its device by value.
    const auto deviceRow = [&](const std::string& name, const std::string& tooltip, const std::string& title,
                               bool enabled, std::function<void()> action) {
        auto* row = new QHBoxLayout;
        auto* label = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(0.8), this);
        label->setPlainText(name);
        label->setToolTip(QString::fromStdString(tooltip));
        row->addWidget(label, 1);
        auto* button = plainTextButton(title, this);
        button->setEnabled(enabled);
        connect(button, &QAbstractButton::clicked, this, std::move(action));
        row->addWidget(button);
        body->addLayout(row);
        buttons_.push_back(button);
    };

    if (pointer) {
        line(text("utility.ui.cee780935f"));
        const auto mice =
            peripherals_ ? peripherals_->mouseDevices().value() : std::vector<input::UtilityMouseDevice>{};
        if (mice.empty()) empty_ = line(text("utility.ui.c9d4e77025"));
        const auto selected = peripherals_ ? peripherals_->selectedMouseID().value() : std::nullopt;
        // Called without a check, so the sheet must be given a callable function; an empty one
        // would throw here.
        const bool busy = choiceBusy_(UtilityWorkbenchCategory::pointer);
        for (const auto& mouse : mice) {
            // With no selection the optional equals no id, so every mouse is offered as a choice.
            const bool isSelected = selected == mouse.id;
            // The loop has entries only when `peripherals_` is set, because the list is empty
            // otherwise; that is why it is used unchecked here and in the row's action.
            const auto alias = peripherals_->alias(input::UtilityPeripheralAliasKind::mouse, mouse.id);
            // An alias replaces the device's name in the row, and the tooltip still gives the name
            // itself. The selected mouse's button is disabled, and while a choice is busy all of
            // them are.
            deviceRow(alias.value_or(mouse.name), mouse.name,
                      text(isSelected ? "utility.ui.45fb94c3fc" : "utility.ui.8d1a750c93"), !isSelected && !busy,
                      [this, id = mouse.id] { peripherals_->selectMouseProfile(id); });
        }
    } else {
        line(text("utility.ui.6115c33266"));
        if (status) {
            // The monitor words its state in the source language; the window says it in its own.
            activity_ = line(text(*status));
            // No session settings pane grants input monitoring here: say so instead of linking.
            line(text(p::inputMonitoringExplanationKey), DS::caption());
        }
        line(text("utility.ui.4af42095aa"));
        const auto candidates =
            peripherals_ ? peripherals_->keyboardCandidates().value() : std::vector<input::UtilityKeyboardDevice>{};
        if (candidates.empty()) empty_ = line(text("utility.ui.4b24b1fe6b"));
        const bool busy = choiceBusy_(UtilityWorkbenchCategory::keyboard);
        // A keyboard without a stable identity is still listed, so the user sees it was found, but
        // it cannot be confirmed.
        for (const auto& candidate : candidates)
            deviceRow(candidate.name, "", text("utility.ui.b73accca8a"), candidate.stableIdentity && !busy,
                      [this, candidate] { peripherals_->confirmKeyboard(candidate); });
    }
    body->addStretch(1);
    column->addLayout(body, 1);
}

// --- UtilityInputAccessNote ---------------------------------------------------------------------

UtilityInputAccessNote::UtilityInputAccessNote(const uikit::KitEnvironment& kit, QWidget* parent)
    : WorkbenchSheet(kit, parent) {
    // The width has to be settled before build(), which works out the height for exactly this
    // width.
    setFixedWidth(kWidth);
    build();
    followLanguage([this] { build(); });
}

void UtilityInputAccessNote::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 24);
    column->setSpacing(12);
    auto* top = header(text("utility.ui.c60a2d167a"));
    // Looked up again on every build, as the header and its button are new each time.
    close_ = top->findChild<QAbstractButton*>("sheetClose");
    column->addWidget(top);
    explanation_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping(), this);
    explanation_->setObjectName("inputAccessText");
    explanation_->setPlainText(text(p::inputAccessExplanationKey));
    explanation_->setContentsMargins(16, 0, 16, 0);
    column->addWidget(explanation_);
    // As tall as its texts need at its width, in whichever language they are now. Children made
    // while the note is open stay hidden until the layout shows them, and a layout measures
    // no hidden widget.
    top->show();
    explanation_->show();
    // Runs on each build, so a language with longer text makes the note taller and a shorter one
    // lets it shrink again. The result includes the column's own margins.
    setFixedHeight(column->totalHeightForWidth(kWidth));
}

}  // namespace quillmar::utilities::views
