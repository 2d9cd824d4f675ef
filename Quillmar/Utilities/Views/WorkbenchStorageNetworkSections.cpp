// The detail sheet's storage and network sections: thin views over what the model publishes,
// each with at most one action that hands work to the model. Errors show in the sheet's own
// status line, never here.
#include <algorithm>

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Network/Views/DropLogRows.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/Views/EjectResultLines.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskBenchmarkView.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

// The height the drop log's list fills below the explanation.
constexpr int kDropLogHeight = 300;

// A framed list whose rows are separated by thin dividers.
class SectionList {
public:
    SectionList(const char* name, QWidget* parent) : frame_(new WorkbenchSectionFrame(8, parent)) {
        frame_->setObjectName(name);
        column_ = new QVBoxLayout(frame_);
        column_->setContentsMargins(12, 6, 12, 6);
        column_->setSpacing(0);
    }
    QWidget* widget() const { return frame_; }
    QWidget* frame() const { return frame_; }
    void add(QWidget* row) {
        if (rows_++ > 0) column_->addWidget(new uikit::DividerLine(frame_));
        row->setContentsMargins(0, 6, 0, 6);
        column_->addWidget(row);
    }
    // An empty list shows nothing at all, not even its frame.
    QWidget* finished() {
        frame_->setVisible(rows_ > 0);
        return frame_;
    }

private:
    WorkbenchSectionFrame* frame_;
    QVBoxLayout* column_ = nullptr;
    int rows_ = 0;
};

KitLabel* plainLabel(const std::string& text, QWidget* parent, const uikit::FontToken& font = DS::body(),
                     const uikit::DynamicColor& color = DS::textPri()) {
    auto* label = new KitLabel(font, color, TextFit::oneLine(0.8), parent);
    label->setPlainText(text);
    return label;
}

std::string systemDateTime(platform::Clock::WallTime time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat).toStdString();
}

}  // namespace

void UtilityWorkbenchDetail::followStorageAndNetwork() {
    auto& model = hooks_.model;
    const auto rebuild = [this](const auto&) { refreshSection(); };
    switch (p::detailSection(feature_)) {
        case p::DetailSection::safeEject:
            subscriptions_.push_back(model.storage().externalVolumes().subscribe(rebuild));
            subscriptions_.push_back(model.storage().ejectResults().subscribe(rebuild));
            break;
        case p::DetailSection::volumeUses:
            subscriptions_.push_back(model.storage().externalVolumes().subscribe(rebuild));
            subscriptions_.push_back(model.storage().volumeUses().subscribe(rebuild));
            break;
        case p::DetailSection::peripheralBatteries:
            subscriptions_.push_back(model.network().peripheralBatteries().subscribe(rebuild));
            subscriptions_.push_back(model.network().selectedPeripheralIDs().subscribe(rebuild));
            break;
        case p::DetailSection::nas:
            subscriptions_.push_back(model.network().nasVolumes().subscribe(rebuild));
            break;
        case p::DetailSection::dropLog:
            subscriptions_.push_back(model.network().networkState().subscribe(rebuild));
            subscriptions_.push_back(model.network().networkDrops().subscribe(rebuild));
            break;
        default:
            break;
    }
}

void UtilityWorkbenchDetail::buildSafeEject(QVBoxLayout* column) {
    auto& storage = hooks_.model.storage();
    const auto& volumes = storage.externalVolumes().value();
    SectionList list("externalVolumes", section_);
    for (const auto& volume : volumes) {
        auto* row = plainLabel(volume.name, list.frame());
        row->setObjectName("externalVolume");
        list.add(row);
    }
    column->addWidget(list.finished());

    auto* eject = new UtilityWorkbenchActionButton(text("utility.ui.a712c10c34"), "eject", section_);
    eject->setObjectName("ejectAll");
    eject->setEnabled(!volumes.empty() && !hooks_.model.isBusy(feature_.id));
    // The area ejects the volumes listed at this moment; the button does not wait.
    connect(eject, &QAbstractButton::clicked, this, [&storage] { storage.ejectAllVolumes(); });
    column->addWidget(eject, 0, Qt::AlignLeft);

    const auto lines =
        p::ejectResultLines(storage.ejectResults().value(), [this](std::string_view key) { return text(key); });
    if (lines.empty()) return;
    auto* results = new QWidget(section_);
    results->setObjectName("ejectResults");
    auto* stack = new QVBoxLayout(results);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    for (const auto& line : lines) {
        auto* status =
            new uikit::ContractStatusLine(line.text, line.ejected ? DS::green() : DS::orange(), kit_, results);
        status->setObjectName(QString::fromStdString("ejectResult-" + line.volumeID));
        stack->addWidget(status);
    }
    column->addWidget(results);
}

void UtilityWorkbenchDetail::buildVolumeUses(QVBoxLayout* column) {
    auto* inspect = new UtilityWorkbenchActionButton(text("utility.ui.cf57fb29da"), "magnifyingglass", section_);
    inspect->setObjectName("inspectUses");
    connect(inspect, &QAbstractButton::clicked, this, [this] { hooks_.model.perform(feature_); });
    column->addWidget(inspect, 0, Qt::AlignLeft);

    const auto& storage = hooks_.model.storage();
    const auto& uses = storage.volumeUses().value();
    for (const auto& volume : storage.externalVolumes().value()) {
        auto* group = new QWidget(section_);
        group->setObjectName("volumeUseGroup");
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(6);
        auto* title = plainLabel(volume.name, group, DS::caption(), DS::textSec());
        title->setObjectName("volumeUseTitle");
        groupColumn->addWidget(title);
        SectionList list("volumeUses", group);
        if (const auto found = uses.find(volume.id); found != uses.end()) {
            for (const auto& use : found->second) {
                auto* row = new QWidget(list.frame());
                row->setObjectName("volumeUse");
                auto* lines = new QVBoxLayout(row);
                lines->setSpacing(2);
                lines->addWidget(plainLabel(use.processName, row));
                auto* path = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), row);
                path->setPlainText(use.path);
                lines->addWidget(path);
                list.add(row);
            }
        }
        groupColumn->addWidget(list.finished());
        column->addWidget(group);
    }
}

void UtilityWorkbenchDetail::buildPeripheralBatteries(QVBoxLayout* column) {
    auto& model = hooks_.model;
    const auto& selected = model.network().selectedPeripheralIDs().value();
    SectionList list("peripheralBatteries", section_);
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
        connect(toggle, &uikit::ToggleSwitch::toggleRequested, this,
                [this, device](bool on) { hooks_.model.network().setPeripheralSelected(on, device); });
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        line->addWidget(plainLabel(device.name, row), 1, Qt::AlignVCenter);
        auto* level = plainLabel(std::to_string(device.percent) + "%", row);
        level->setObjectName("peripheralPercent");
        line->addWidget(level, 0, Qt::AlignVCenter);
        if (!isSelected) {
            auto* dimmed = new QGraphicsOpacityEffect(row);
            dimmed->setOpacity(0.45);
            row->setGraphicsEffect(dimmed);
        }
        list.add(row);
    }
    column->addWidget(list.finished());
}

void UtilityWorkbenchDetail::buildNAS(QVBoxLayout* column) {
    auto& model = hooks_.model;
    auto* refresh = new UtilityWorkbenchActionButton(text("utility.ui.8259f9d353"), "arrow.clockwise", section_);
    refresh->setObjectName("refreshShares");
    connect(refresh, &QAbstractButton::clicked, this, [this] { hooks_.model.perform(feature_); });
    column->addWidget(refresh, 0, Qt::AlignLeft);
    SectionList list("nasVolumes", section_);
    for (const auto& volume : model.network().nasVolumes().value()) {
        auto* row = new QWidget(list.frame());
        row->setObjectName("nasVolume");
        auto* line = new QHBoxLayout(row);
        line->addWidget(plainLabel(volume.name, row), 1);
        auto* connected = plainLabel(text("utility.ui.90704df749"), row, DS::body(), DS::green());
        connected->setObjectName("nasConnected");
        line->addWidget(connected);
        list.add(row);
    }
    column->addWidget(list.finished());
}

void UtilityWorkbenchDetail::buildDropLog(QVBoxLayout* column) {
    auto& model = hooks_.model;
    auto* header = new KitLabel(DS::body(), DS::textPri(), TextFit::wrapping(), section_);
    header->setObjectName("dropLogHeader");
    header->setPlainText(
        p::dropLogHeader(model.network().networkState().value(), [this](std::string_view key) { return text(key); }));
    column->addWidget(header);
    SectionList list("networkDrops", section_);
    for (const auto& drop : p::dropLogRows(model.network().networkDrops().value(), systemDateTime)) {
        auto* row = plainLabel(drop.text, list.frame());
        row->setObjectName(QString::fromStdString(drop.id));
        row->setProperty("dropLogRow", true);
        list.add(row);
    }
    auto* rows = list.finished();
    // A long log scrolls inside the sheet rather than pushing it past its fixed height.
    auto* scroll = new QScrollArea(section_);
    scroll->setObjectName("dropLogScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setVisible(!model.network().networkDrops().value().empty());
    scroll->setMinimumHeight(std::min(kDropLogHeight, rows->sizeHint().height()));
    column->addWidget(scroll);
}

void UtilityWorkbenchDetail::buildBenchmark(QVBoxLayout* column) {
    const auto* disks = hooks_.disks;
    if (!disks) {
        column->addWidget(new uikit::ContractStatusLine(text("utility.ui.33d07dac9a"), DS::orange(), kit_, section_));
        return;
    }
    // The benchmark and its model are made once and moved into each rebuilt section, so a run
    // under way outlives a new language or a busy change. It sits in the sheet's own scrolling
    // body: a second scroll area inside it would end above the sheet's bottom and hide the run
    // button and the result below its edge.
    if (benchmark_) {
        benchmark_->setParent(section_);
    } else {
        benchmark_ = new UtilityDiskBenchmarkView(disks->diskModel, disks->makeBenchmarkModel(""), kit_,
                                                  disks->openAddress, section_);
        benchmark_->setObjectName("diskBenchmark");
    }
    benchmark_->show();
    column->addWidget(benchmark_);
}

}  // namespace quillmar::utilities::views
