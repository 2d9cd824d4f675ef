/*
 * Lays out the storage content of a detail sheet for one of three kinds, picked through a table
 * that pairs each kind with a build member. Two kinds draw a snapshot of what the storage area
 * publishes and ask the context for a rebuild when those values change, so their widgets are made
 * anew and never updated in place. The benchmark is the exception: its view is made once, taken
 * out of the column before a rebuild and put back by the next build. Button presses go to the area
 * or the workbench model, and their effect comes back through the published values.
 */
#include "Quillmar/Utilities/Storage/Views/StorageDetailSections.h"

#include <QVBoxLayout>

#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/Views/EjectResultLines.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskBenchmarkView.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;
using Kind = workbench::WorkbenchDetailKind;

}  // namespace

// The table has static storage, so the returned span stays valid after the call. A new kind needs
// a row here and, if it draws published values, its subscriptions in the constructor.
std::span<const DetailBuilder<StorageDetailSection>> StorageDetailSection::builders() {
    static constexpr DetailBuilder<StorageDetailSection> table[] = {
        {Kind::safeEject, &StorageDetailSection::buildSafeEject},
        {Kind::volumeUses, &StorageDetailSection::buildVolumeUses},
        {Kind::benchmark, &StorageDetailSection::buildBenchmark},
    };
    return table;
}

// Keeps a reference to the disks, which therefore have to outlive the section.
StorageDetailSection::StorageDetailSection(const UtilityWorkbenchDisks& disks, const WorkbenchDetailContext& context)
    : DetailSectionOfKinds(context), disks_(disks) {
    auto& storage = context_.model.storage();
    const auto rebuild = [this](const auto&) { context_.rebuild(); };
    // Only the values that the shown kind draws are followed, so a change elsewhere in the storage
    // area causes no rebuild. The benchmark kind subscribes to nothing here, because its view
    // follows its own model.
    if (context_.feature.detail == Kind::safeEject) {
        subscriptions_.push_back(storage.externalVolumes().subscribe(rebuild));
        subscriptions_.push_back(storage.ejectResults().subscribe(rebuild));
    } else if (context_.feature.detail == Kind::volumeUses) {
        subscriptions_.push_back(storage.externalVolumes().subscribe(rebuild));
        subscriptions_.push_back(storage.volumeUses().subscribe(rebuild));
    }
}

StorageDetailSection::~StorageDetailSection() = default;

std::string StorageDetailSection::text(std::string_view key) const {
    return context_.kit.tr(key);
}

// Removes only the layout's item. The widget keeps its parent until buildBenchmark gives it a new
// one.
void StorageDetailSection::clearing(QVBoxLayout& column) {
    // The benchmark outlives the rebuild (see buildBenchmark).
    if (benchmark_) column.removeWidget(benchmark_);
}

// Draws the volume names, the eject button and the results of the last run from the values as they
// are now. Nothing is updated later: the subscriptions made in the constructor bring a rebuild.
void StorageDetailSection::buildSafeEject(QVBoxLayout& column, QWidget& parent) {
    auto& storage = context_.model.storage();
    const auto& volumes = storage.externalVolumes().value();
    WorkbenchSectionList list("externalVolumes", &parent);
    for (const auto& volume : volumes) {
        auto* row = sectionLabel(volume.name, list.frame());
        row->setObjectName("externalVolume");
        list.add(row);
    }
    column.addWidget(list.finished());

    auto* eject = new UtilityWorkbenchActionButton(text("utility.ui.a712c10c34"), "eject", &parent);
    eject->setObjectName("ejectAll");
    // Both conditions are read once, at build time, so the button keeps this state until the next
    // rebuild.
    eject->setEnabled(!volumes.empty() && !context_.model.isBusy(context_.feature.id));
    // The area ejects the volumes listed at this moment; the button does not wait.
    QObject::connect(eject, &QAbstractButton::clicked, &context_.sheet, [&storage] { storage.ejectAllVolumes(); });
    column.addWidget(eject, 0, Qt::AlignLeft);

    const auto lines =
        p::ejectResultLines(storage.ejectResults().value(), [this](std::string_view key) { return text(key); });
    // With no results the section ends at the button, and no empty container adds its spacing to
    // the column.
    if (lines.empty()) return;
    auto* results = new QWidget(&parent);
    results->setObjectName("ejectResults");
    auto* stack = new QVBoxLayout(results);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    for (const auto& line : lines) {
        auto* status =
            new uikit::ContractStatusLine(line.text, line.ejected ? DS::green() : DS::orange(), context_.kit, results);
        // The name carries the volume's id and not its label, since two disks can share a label.
        // For the id "A1" it is "ejectResult-A1".
        status->setObjectName(QString::fromStdString("ejectResult-" + line.volumeID));
        stack->addWidget(status);
    }
    column.addWidget(results);
}

// Shows one group per listed volume, with the processes and paths found on it. The button asks the
// workbench model to perform this feature, and the uses it publishes arrive through the
// subscription.
void StorageDetailSection::buildVolumeUses(QVBoxLayout& column, QWidget& parent) {
    auto* inspect = new UtilityWorkbenchActionButton(text("utility.ui.cf57fb29da"), "magnifyingglass", &parent);
    inspect->setObjectName("inspectUses");
    QObject::connect(inspect, &QAbstractButton::clicked, &context_.sheet,
                     [this] { context_.model.perform(context_.feature); });
    column.addWidget(inspect, 0, Qt::AlignLeft);

    const auto& storage = context_.model.storage();
    const auto& uses = storage.volumeUses().value();
    for (const auto& volume : storage.externalVolumes().value()) {
        auto* group = new QWidget(&parent);
        group->setObjectName("volumeUseGroup");
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(6);
        auto* title = sectionLabel(volume.name, group, DS::caption(), DS::textSec());
        title->setObjectName("volumeUseTitle");
        groupColumn->addWidget(title);
        WorkbenchSectionList list("volumeUses", group);
        // The map has entries only for volumes with at least one use. A volume without an entry
        // still gets its title and its list, just without rows.
        if (const auto found = uses.find(volume.id); found != uses.end()) {
            for (const auto& use : found->second) {
                auto* row = new QWidget(list.frame());
                row->setObjectName("volumeUse");
                auto* lines = new QVBoxLayout(row);
                lines->setSpacing(2);
                lines->addWidget(sectionLabel(use.processName, row));
                auto* path = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), row);
                path->setPlainText(use.path);
                lines->addWidget(path);
                list.add(row);
            }
        }
        groupColumn->addWidget(list.finished());
        column.addWidget(group);
    }
}

void StorageDetailSection::buildBenchmark(QVBoxLayout& column, QWidget& parent) {
    // The benchmark and its model are made once and moved into each rebuilt section, so a run
    // under way outlives a new language or a busy change. It sits in the sheet's own scrolling
    // body: a second scroll area inside it would end above the sheet's bottom and hide the run
    // button and the result below its edge.
    if (benchmark_) {
        benchmark_->setParent(&parent);
    } else {
        benchmark_ = new UtilityDiskBenchmarkView(disks_.diskModel, disks_.makeBenchmarkModel(""), context_.kit,
                                                  disks_.openAddress, &parent);
        benchmark_->setObjectName("diskBenchmark");
    }
    // Changing a widget's parent hides it, so without this call a reused benchmark would sit in
    // the column unseen.
    benchmark_->show();
    column.addWidget(benchmark_);
}

}  // namespace quillmar::utilities::views
