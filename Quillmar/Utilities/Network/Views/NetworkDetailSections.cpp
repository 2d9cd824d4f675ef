/*
 * Lays out the network part of the detail sheet as Qt widgets. A table pairs each detail kind with
 * its builder, and the constructor subscribes to the values that builder reads, so a change in one
 * of them asks the context for a rebuild instead of patching single widgets. Controls write back
 * through the model: a battery switch goes to the network area and the refresh button performs the
 * feature, and what changes there returns by the same subscriptions.
 */
#include "Quillmar/Utilities/Network/Views/NetworkDetailSections.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Network/Views/DropLogRows.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"
#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;
using Kind = workbench::WorkbenchDetailKind;

// The height the drop log's list fills below the explanation.
constexpr int kDropLogHeight = 300;

// Fractions of a second are cut off before the conversion, and the short format follows the
// system's locale, so the same drop may read differently on two machines.
std::string systemDateTime(platform::Clock::WallTime time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat).toStdString();
}

}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const DetailBuilder<NetworkDetailSection>> NetworkDetailSection::builders() {
    static constexpr DetailBuilder<NetworkDetailSection> table[] = {
        {Kind::peripheralBatteries, &NetworkDetailSection::buildPeripheralBatteries},
        {Kind::nas, &NetworkDetailSection::buildNAS},
        {Kind::dropLog, &NetworkDetailSection::buildDropLog},
    };
    return table;
}

// The cases must match what the builders read: a builder that starts to use another published
// value needs a subscription here, or the sheet keeps showing the old one. The rebuild lambda
// takes any argument type and ignores it, since the published values differ in type and the
// builders read them again.
NetworkDetailSection::NetworkDetailSection(const WorkbenchDetailContext& context) : DetailSectionOfKinds(context) {
    auto& network = context_.model.network();
    const auto rebuild = [this](const auto&) { context_.rebuild(); };
    switch (context_.feature.detail) {
        case Kind::peripheralBatteries:
            subscriptions_.push_back(network.peripheralBatteries().subscribe(rebuild));
            subscriptions_.push_back(network.selectedPeripheralIDs().subscribe(rebuild));
            break;
        case Kind::nas:
            subscriptions_.push_back(network.nasVolumes().subscribe(rebuild));
            break;
        case Kind::dropLog:
            subscriptions_.push_back(network.networkState().subscribe(rebuild));
            subscriptions_.push_back(network.networkDrops().subscribe(rebuild));
            break;
        default:
            break;
    }
}

NetworkDetailSection::~NetworkDetailSection() = default;

std::string NetworkDetailSection::text(std::string_view key) const {
    return context_.kit.tr(key);
}

// Each row shows the selection as the model has it, and a click only asks the model to change it;
// the new selection then arrives through the subscription made in the constructor.
void NetworkDetailSection::buildPeripheralBatteries(QVBoxLayout& column, QWidget& parent) {
    auto& model = context_.model;
    const auto& selected = model.network().selectedPeripheralIDs().value();
    WorkbenchSectionList list("peripheralBatteries", &parent);
    for (const auto& device : model.network().peripheralBatteries().value()) {
        const bool isSelected = selected.contains(device.id);
        auto* row = new QWidget(list.frame());
        row->setObjectName("peripheralBattery");
        auto* line = new QHBoxLayout(row);
        line->setSpacing(10);
        auto* toggle = new uikit::ToggleSwitch(row);
        toggle->setObjectName("peripheralSelected");
        toggle->setChecked(isSelected);
        toggle->setAccessibleName(QString::fromStdString(device.name));
        // The handler keeps its own copy of the device, because the loop's reference points into a
        // published list that may be replaced before the user clicks.
        QObject::connect(toggle, &uikit::ToggleSwitch::toggleRequested, &context_.sheet,
                         [this, device](bool on) { context_.model.network().setPeripheralSelected(on, device); });
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        line->addWidget(sectionLabel(device.name, row), 1, Qt::AlignVCenter);
        auto* level = sectionLabel(std::to_string(device.percent) + "%", row);
        level->setObjectName("peripheralPercent");
        line->addWidget(level, 0, Qt::AlignVCenter);
        // The effect is set on the row, so switch, name and percentage fade together; a selected
        // row gets no effect at all.
        if (!isSelected) {
            auto* dimmed = new QGraphicsOpacityEffect(row);
            dimmed->setOpacity(0.45);
            row->setGraphicsEffect(dimmed);
        }
        list.add(row);
    }
    column.addWidget(list.finished());
}

// The shares come from the last published list. Refreshing performs the feature itself, and a new
// list comes back through the subscription to nasVolumes.
void NetworkDetailSection::buildNAS(QVBoxLayout& column, QWidget& parent) {
    auto& model = context_.model;
    auto* refresh = new UtilityWorkbenchActionButton(text("utility.ui.8259f9d353"), "arrow.clockwise", &parent);
    refresh->setObjectName("refreshShares");
    QObject::connect(refresh, &QAbstractButton::clicked, &context_.sheet,
                     [this] { context_.model.perform(context_.feature); });
    column.addWidget(refresh, 0, Qt::AlignLeft);
    WorkbenchSectionList list("nasVolumes", &parent);
    for (const auto& volume : model.network().nasVolumes().value()) {
        auto* row = new QWidget(list.frame());
        row->setObjectName("nasVolume");
        auto* line = new QHBoxLayout(row);
        line->addWidget(sectionLabel(volume.name, row), 1);
        auto* connected = sectionLabel(text("utility.ui.90704df749"), row, DS::body(), DS::green());
        connected->setObjectName("nasConnected");
        line->addWidget(connected);
        list.add(row);
    }
    column.addWidget(list.finished());
}

// The header follows the current state and the rows the recorded drops, which is why this kind
// subscribes to both.
void NetworkDetailSection::buildDropLog(QVBoxLayout& column, QWidget& parent) {
    auto& model = context_.model;
    auto* header = new KitLabel(DS::body(), DS::textPri(), TextFit::wrapping(), &parent);
    header->setObjectName("dropLogHeader");
    header->setPlainText(
        p::dropLogHeader(model.network().networkState().value(), [this](std::string_view key) { return text(key); }));
    column.addWidget(header);
    WorkbenchSectionList list("networkDrops", &parent);
    for (const auto& drop : p::dropLogRows(model.network().networkDrops().value(), systemDateTime)) {
        auto* row = sectionLabel(drop.text, list.frame());
        // The row's id becomes its object name, while the shared dropLogRow property marks the
        // rows as a group whatever their number.
        row->setObjectName(QString::fromStdString(drop.id));
        row->setProperty("dropLogRow", true);
        list.add(row);
    }
    auto* rows = list.finished();
    // A long log scrolls inside the sheet rather than pushing it past its fixed height.
    auto* scroll = plainScrollArea(&parent);
    scroll->setObjectName("dropLogScroll");
    scroll->setWidget(rows);
    // With no drops the scroll area is hidden, leaving just the header.
    scroll->setVisible(!model.network().networkDrops().value().empty());
    // A short log asks for no more than its own height: rows of 120 pixels give a minimum of 120,
    // rows of 900 give 300 and scroll.
    scroll->setMinimumHeight(std::min(kDropLogHeight, rows->sizeHint().height()));
    column.addWidget(scroll);
}

// Null tells the caller that this area has no section for the context's detail kind.
std::unique_ptr<WorkbenchDetailSection> NetworkWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    if (!NetworkDetailSection::shows(context)) return nullptr;
    return std::make_unique<NetworkDetailSection>(context);
}

}  // namespace quillmar::utilities::views
