/*
 * Builds the power page and keeps its widgets in step with the page model. Slider edits and row
 * toggles go to the model; its battery, safety drain and alert parts notify the page, and
 * refresh() then rewrites the panel, the status line and the rows from what the model holds.
 * refreshPresentation() separately decides whether the content is enabled and dimmed. Showing and
 * hiding the page is passed on to the model, and the three sheets open over the window, at most
 * one of each kind at a time.
 */
#include "Quillmar/Power/PowerPage.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/Power/BatteryPolicyModel.h"
#include "Quillmar/Power/OnlyPowerEnergyModal.h"
#include "Quillmar/Power/OnlyPowerUsageBanner.h"
#include "Quillmar/Power/PowerAlertSettingsModal.h"
#include "Quillmar/Power/PowerContractPanel.h"
#include "Quillmar/Power/PowerFeatureCatalogue.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/Power/SafetyDrainTargetModal.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::power {
namespace {

// Keeps "no answer yet" empty rather than turning it into an age of zero.
std::optional<std::int64_t> ageSeconds(std::optional<std::chrono::seconds> age) {
    if (!age) return std::nullopt;
    return age->count();
}

using uikit::DS;

constexpr double kDimmedOpacity = 0.48;

// The study sheet, the alert sheet and the target sheet each show over the page's window.
template <class Sheet>
void presentSheet(Sheet* sheet) {
    // A closed sheet deletes itself, so the next opening builds a new one. open() returns at once,
    // whereas exec() would hold the caller in a nested event loop.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// Texts of the alert requests a row is worth telling about; the rest show in the sheet.
bool rowWorthyAlertStatus(PowerAlertSettingsModel::Status status) {
    using Status = PowerAlertSettingsModel::Status;
    return status == Status::webhookNeeded || status == Status::rejected || status == Status::unreachable;
}

}  // namespace

// The window's colour at `1 - opacity` over the page looks as the page drawn at `opacity` over
// that colour, and a child's repaint redraws only its own area beneath.
class PageVeil final : public QWidget {
public:
    // Mouse events, the wheel included, pass through to the page beneath, so it can still be
    // scrolled while dimmed. The veil starts hidden, which stands for full opacity.
    explicit PageVeil(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    void setContentOpacity(double opacity) {
        if (opacity >= 1.0) {
            hide();
            return;
        }
        // refreshPresentation() calls this on every refresh, so a repaint is asked for only when
        // the value changes.
        if (opacity != opacity_) {
            opacity_ = opacity;
            update();
        }
        // The veil and the content share the viewport as parent, so the veil has to be on top to
        // cover it.
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // At a content opacity of 0.48 the background colour is laid over the page at 0.52. Only
        // the area of the event is filled, and the colour is looked up at each paint.
        painter.fillRect(event->rect(), uikit::KitTheme::color(DS::bg().opacity(1.0 - opacity_), *this));
    }

private:
    double opacity_ = 1.0;
};

PowerPage::PowerPage(const PowerPageEnvironment& environment, QWidget* parent)
    : QScrollArea(parent),
      env_(environment),
      model_({.intent = env_.intent,
              .capabilities = env_.capabilities,
              .daemon = env_.daemon,
              .mainQueue = env_.mainQueue,
              .connection = env_.connection}),
      telemetry_({.readPowerSource = env_.readPowerSource,
                  .readQueue = env_.readQueue,
                  .log = env_.telemetryLog,
                  .mainQueue = env_.mainQueue}) {
    setObjectName(QStringLiteral("power-page"));
    uikit::makeReflowScroll(*this);

    content_ = new QWidget;
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(4, 0, 4, 18);
    stack->setSpacing(12);

    panel_ = new PowerContractPanel(
        {.kit = env_.kit, .clock = env_.clock, .telemetry = telemetry_, .sensors = env_.sensors});
    connect(panel_, &PowerContractPanel::chargeLimitEdited, this,
            [this](double value, ProtectionSliderCard::Phase phase) {
                // Only a drag in progress is passed on as dragging; every other phase counts as
                // released.
                model_.battery().setChargeLimit(value, phase == ProtectionSliderCard::Phase::dragging
                                                           ? BatteryPolicyModel::SliderPhase::dragging
                                                           : BatteryPolicyModel::SliderPhase::released);
            });
    connect(panel_, &PowerContractPanel::heatMaxTempEdited, this,
            [this](double value) { model_.battery().setHeatMaxTemp(value); });
    stack->addWidget(panel_);

    // What became of the last send: the page never shows a change as applied that was not.
    applyStatus_ = new uikit::KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping());
    applyStatus_->setContentsMargins(uikit::FeatureRow::kTextInset, 0, uikit::FeatureRow::kTextInset, 0);
    // Hidden, it keeps its line: the rows below never move under the pointer as it comes and goes.
    QSizePolicy keepsItsLine = applyStatus_->sizePolicy();
    keepsItsLine.setRetainSizeWhenHidden(true);
    applyStatus_->setSizePolicy(keepsItsLine);
    stack->addWidget(applyStatus_);

    // Rows are created in catalogue order. The id was cast from the enum in makeSpecs(), so
    // casting it back is exact.
    for (const auto& spec : PowerFeatureCatalogue::makeSpecs(env_.kit.language())) {
        const auto feature = static_cast<PowerFeature>(spec.id);
        // The setter of isOn does nothing because a click travels through onToggle to the model.
        // The getter reads the model back, so the switch has a single source for its state.
        uikit::FeatureRowInputs inputs{
            .spec = spec,
            .isOn = {[this, feature] { return model_.isFeatureOn(feature); }, [](bool) {}},
            .connectionLabel = PowerFeatureCatalogue::connectionLabel(feature),
            .accessorySystemImage =
                PowerFeatureCatalogue::accessorySystemImage(feature)
                    ? std::optional<std::string>(*PowerFeatureCatalogue::accessorySystemImage(feature))
                    : std::nullopt,
            .accessoryColor = PowerToneColor::color(PowerFeatureCatalogue::accessoryTone(feature)),
            .onToggle = [this, feature](bool isOn) { model_.handleFeatureToggle(feature, isOn); },
            .showsToggle = true,
        };
        // These two rows are the ones the catalogue gives a configure button; the others leave
        // onAccessory unset.
        if (feature == PowerFeature::safetyDrain) inputs.onAccessory = [this] { showSafetyDrainTargetPicker(); };
        if (feature == PowerFeature::availabilityAlert) inputs.onAccessory = [this] { showPowerAlertSettings(); };
        auto* row = new uikit::FeatureRow(std::move(inputs), env_.kit);
        // The map only finds rows again for refresh() and row(); the widgets belong to content_
        // through its layout.
        rows_[feature] = row;
        stack->addWidget(row);
        // The banner follows the heat protection row, which in the catalogue's order puts it just
        // above the alert row.
        if (feature == PowerFeature::heatProtection) {
            banner_ = new OnlyPowerUsageBanner([this] { showOnlyPowerUsage(); }, env_.kit);
            stack->addWidget(banner_);
        }
    }
    stack->addStretch(1);
    setWidget(content_);
    // A child of the viewport rather than of content_, so it stays over the visible area while the
    // content scrolls, and is not disabled along with the content.
    veil_ = new PageVeil(viewport());

    // The three models share one full redraw instead of tracking which widget each change touches.
    auto redraw = [this] { refresh(); };
    subscriptions_.push_back(model_.battery().subscribe(redraw));
    subscriptions_.push_back(model_.safetyDrain().subscribe(redraw));
    subscriptions_.push_back(model_.alerts().subscribe(redraw));
    subscriptions_.push_back(env_.kit.selectedLanguage.subscribe([this](const std::string&) { refresh(); }));
    // The capability store affects only whether the controls are enabled and dimmed here, so the
    // texts and rows are left alone.
    subscriptions_.push_back(env_.capabilities.profile.subscribe([this](const auto&) { refreshPresentation(); }));
    subscriptions_.push_back(env_.capabilities.isLoaded.subscribe([this](const bool&) { refreshPresentation(); }));
    refresh();
    refreshPresentation();
}

PowerPage::~PowerPage() {
    // When the base class destructor hides the widget, the hideEvent() override no longer applies,
    // so the model is told here. After an ordinary hide this is a second call in a row.
    model_.pageHidden();
    // The sheets are children of the window, not of the page, so they would outlive it while their
    // callbacks and the alert sheet still refer to this page and its model. Deleting a null
    // pointer does nothing.
    for (QDialog* sheet : {static_cast<QDialog*>(drainSheet_.data()), static_cast<QDialog*>(alertSheet_.data()),
                           static_cast<QDialog*>(energySheet_.data())}) {
        delete sheet;
    }
}

// Null when the feature has no row.
uikit::FeatureRow* PowerPage::row(PowerFeature feature) const {
    const auto found = rows_.find(feature);
    return found == rows_.end() ? nullptr : found->second;
}

// This and the two getters below return null while their sheet is not open.
SafetyDrainTargetModal* PowerPage::safetyDrainTargetModal() const {
    return drainSheet_.data();
}

PowerAlertSettingsModal* PowerPage::alertSettingsModal() const {
    return alertSheet_.data();
}

OnlyPowerEnergyModal* PowerPage::energyModal() const {
    return energySheet_.data();
}

// Dimming asks the battery model a different question from the enabling in refreshPresentation(),
// so neither should be derived from the other.
double PowerPage::contentOpacity() const {
    return model_.battery().batteryControlsPresented() ? 1.0 : kDimmedOpacity;
}

// Qt also sends show and hide events when a window is restored or minimised, so the model can hear
// these calls many times in a page's life.
void PowerPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    model_.pageShown();
}

void PowerPage::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    model_.pageHidden();
}

bool PowerPage::viewportEvent(QEvent* event) {
    // No layout manages the veil, so it is fitted to the viewport by hand. The event still goes on
    // to the base class, which needs it for its own scrolling layout.
    if (event->type() == QEvent::Resize) veil_->setGeometry(viewport()->rect());
    return QScrollArea::viewportEvent(event);
}

void PowerPage::refreshPresentation() {
    // Disabling content_ disables the panel, the rows and the banner together, while the scroll
    // area itself stays enabled and can still scroll.
    content_->setEnabled(model_.battery().controlsAvailable());
    veil_->setContentOpacity(contentOpacity());
}

// Only reads the model, so a call from any of the subscriptions is harmless to repeat and needs no
// knowledge of what changed.
void PowerPage::refresh() {
    const auto& battery = model_.battery();
    const auto& controls = battery.controls();
    const auto& drain = model_.safetyDrain();
    // Designated initialisers must follow the order in which State declares its fields; a new
    // field goes in the same place in both.
    panel_->setState({.chargeLimit = controls.chargeLimit,
                      .normalizedChargeLimit = battery.normalizedChargeLimit(),
                      .heatMaxTemp = controls.heatMaxTemp,
                      .chargeLimitOn = controls.chargeLimitOn,
                      .notInForce = !battery.hardwareRefusal().empty(),
                      .notReleased = battery.releaseRefused(),
                      .daemonOutage = battery.daemonOutage(),
                      .hardwareSilent = battery.hardwareSilent(),
                      .hardwareAnswerAgeSeconds = ageSeconds(battery.hardwareAnswerAge()),
                      .externalPower = battery.externalPowerConnected(),
                      .chargeProtectorOn = controls.chargeProtectorOn,
                      .heatProtectionOn = controls.heatProtectionOn,
                      .alertOn = model_.alerts().alertsOn(),
                      .showsAlertStatus = true,
                      .safetyDrainState = std::string(SafetyDrainMonitor::stateCode(drain.state())),
                      .safetyDrainCountdown = drain.countdown(),
                      .safetyDrainTargetLabel = drain.targetLabel()});
    applyStatus_->setPlainText(PowerPageModel::statusLine(battery, env_.kit.localizer, env_.kit.language()));
    applyStatus_->setColor(PowerToneColor::color(PowerPageModel::statusLineTone(battery)));
    // Decided after the text is set, since an empty line is what hides the label.
    applyStatus_->setVisible(!applyStatus_->text().isEmpty());
    refreshPresentation();

    setWindowTitle(QString::fromStdString(env_.kit.tr("dcs_power")));
    setAccessibleName(windowTitle());
    for (const auto& [feature, row] : rows_) {
        // Works on a copy that still carries the callbacks given in the constructor; only the
        // texts and the busy flag are replaced before it is set again.
        auto inputs = row->inputs();
        const auto accessoryKey = PowerFeatureCatalogue::accessoryTitleKey(feature);
        inputs.accessoryTitle =
            accessoryKey.empty() ? std::nullopt : std::optional<std::string>(env_.kit.tr(accessoryKey));
        // The order sets the priority: the old text is cleared first, then an alert status may
        // fill it, and a note from rowNote() replaces either. Without the clearing, a text that no
        // longer applies would stay in the copied inputs.
        inputs.statusText = std::nullopt;
        if (feature == PowerFeature::availabilityAlert && rowWorthyAlertStatus(model_.alerts().status()))
            inputs.statusText = env_.kit.tr(PowerAlertSettingsModel::statusKey(model_.alerts().status()));
        if (const auto note = PowerPageModel::rowNote(battery, feature, env_.kit.localizer, env_.kit.language()))
            inputs.statusText = note;
        inputs.isBusy = feature == PowerFeature::availabilityAlert && model_.alerts().isBusy();
        row->setInputs(std::move(inputs));
    }
}

void PowerPage::showSafetyDrainTargetPicker() {
    // A second click while the sheet is open must not build another one.
    if (drainSheet_) return;
    model_.presentSafetyDrainTargetPicker();
    drainSheet_ = new SafetyDrainTargetModal(SafetyDrainTargetOptions::safetyDrainAutoTarget,
                                             model_.battery().controls().safetyDrainTargetPercent,
                                             {.onSelect =
                                                  [this](std::optional<std::int64_t> target) {
                                                      model_.selectSafetyDrainTarget(target);
                                                      // The model decides whether the choice ends the
                                                      // picking: the sheet closes only once the model no
                                                      // longer reports the picker as presented.
                                                      // drainSheet_ is tested again because selecting may
                                                      // already have closed it.
                                                      if (!model_.isSafetyDrainTargetPickerPresented() && drainSheet_)
                                                          drainSheet_->accept();
                                                  },
                                              .onClose = [this] { model_.dismissSafetyDrainTargetPicker(); }},
                                             env_.kit, window());
    presentSheet(drainSheet_.data());
}

void PowerPage::showPowerAlertSettings() {
    if (alertSheet_) return;
    // The model is put into its presenting state before the sheet is built on it. The sheet works
    // on the same alerts model the page subscribes to, so what happens there also reaches the
    // alert row.
    model_.alerts().presentSheet();
    alertSheet_ = new PowerAlertSettingsModal(model_.alerts(), env_.kit, window());
    presentSheet(alertSheet_.data());
}

void PowerPage::showOnlyPowerUsage() {
    if (energySheet_) return;
    // Nothing in the page model tracks this sheet, so onClose stays empty. It loads on the read
    // queue that the telemetry refresher also uses.
    energySheet_ = new OnlyPowerEnergyModal({.model = {.store = env_.energyStore,
                                                       .clock = env_.clock,
                                                       .loadQueue = env_.readQueue,
                                                       .mainQueue = env_.mainQueue},
                                             .startOfDay = env_.startOfDay,
                                             .onClose = {}},
                                            env_.kit, window());
    presentSheet(energySheet_.data());
}

}  // namespace quillmar::power
