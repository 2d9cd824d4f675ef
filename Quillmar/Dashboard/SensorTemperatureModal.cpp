/*
 * Builds the sheet's fixed widgets once in the constructor and leaves their text and colours to
 * refresh, which runs from setInputs and from the language subscription. refresh makes a temporary
 * SensorTemperatureSheetModel from the kept inputs and compares the keys of its groups with
 * shape_. Only if they differ does rebuildGroups replace the group cards; otherwise the existing
 * labels just get new text. tiles_ and tileCards_ run in parallel by index, as do shape_, groups_
 * and groupCards_, so each set must change together.
 */
#include "Quillmar/Dashboard/SensorTemperatureModal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardSheetCard.h"
#include "Quillmar/Dashboard/DashboardSheetHeader.h"
#include "Quillmar/Dashboard/SensorTemperatureSheetModel.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

constexpr FontToken kHeadingFont{.size = 14, .weight = FontToken::Weight::semibold};
constexpr FontToken kSensorValueFont{.size = 18, .weight = FontToken::Weight::semibold};
constexpr FontToken kReadingFont{.size = 12};
constexpr FontToken kReadingValueFont{.size = 14, .weight = FontToken::Weight::semibold};

}  // namespace

SensorTemperatureModal::SensorTemperatureModal(Inputs inputs, const uikit::KitEnvironment& kit, QWidget* parent)
    : DashboardSheet(kWidth, kHeight, parent),
      inputs_(std::move(inputs)),
      kit_(kit),
      scroll_(new QScrollArea),
      list_(new QVBoxLayout),
      empty_(new DashboardSheetCard(DS::bg(), DS::widgetBorder())),
      emptyHeading_(new KitLabel(kHeadingFont, DS::textPri(), TextFit::wrapping())),
      emptyExplanation_(new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping())) {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 20);
    body->setSpacing(14);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    // Three tiles to match the array from the model's summaryTiles, whose indexes refresh uses to
    // reach tiles_ and tileCards_. A fourth tile there needs one here too.
    for (int index = 0; index < 3; ++index) {
        auto* card = new DashboardSheetCard(DS::bg(), DS::widgetBorder());
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(4);
        auto* title = new KitLabel(DS::caption(), DS::textTer(), TextFit::oneLine(0.8));
        auto* value = new KitLabel(kSensorValueFont, DS::textPri(), TextFit::oneLine(0.7));
        column->addWidget(title);
        column->addWidget(value);
        tiles->addWidget(card, 1);
        tiles_.emplace_back(title, value);
        tileCards_.push_back(card);
    }
    body->addLayout(tiles);

    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(14, 12, 14, 12);
    emptyColumn->setSpacing(4);
    emptyColumn->addWidget(emptyHeading_);
    emptyColumn->addWidget(emptyExplanation_);

    auto* content = new QWidget;
    // content becomes the parent of every card put into list_, now or later in rebuildGroups, and
    // so owns them.
    content->setLayout(list_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(10);
    list_->addWidget(empty_);
    // The stretch takes the spare height and keeps the cards at the top. rebuildGroups counts on
    // the empty-state card being first and this stretch last.
    list_->addStretch(1);
    uikit::setSeeThroughContent(*scroll_, content);
    uikit::makeReflowScroll(*scroll_, Qt::ScrollBarAlwaysOn);
    body->addWidget(scroll_, 1);
    sheetColumn()->addLayout(body, 1);

    // Comes last because refresh touches the tiles, the empty-state card and the list, which must
    // all exist by then. language_ is also the last member declared, so it is destroyed before the
    // members the callback uses.
    language_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

void SensorTemperatureModal::setInputs(Inputs inputs) {
    // Kept, not just shown, because a change of language draws the same inputs again.
    inputs_ = std::move(inputs);
    refresh();
}

void SensorTemperatureModal::refresh() {
    // The model takes its data by value, so inputs_ is copied here and stays whole for the next
    // refresh.
    const SensorTemperatureSheetModel model(inputs_.sensors, inputs_.cpuText, inputs_.ssdText, inputs_.batteryText,
                                            kit_.language(), kit_.localizer);
    header()->setContent("thermometer.medium", DS::orange(), model.title(), model.description(), model.closeTitle());
    setWindowTitle(QString::fromStdString(model.title()));
    setAccessibleName(windowTitle());

    const auto tiles = model.summaryTiles();
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        tiles_[index].first->setPlainText(tiles[index].title);
        tiles_[index].second->setColor(tiles[index].color);
        tiles_[index].second->setPlainText(tiles[index].value);
        tileCards_[index]->setBorder(tiles[index].color.opacity(0.72));
        tileCards_[index]->setAccessibleName(QString::fromStdString(tiles[index].title));
    }

    const auto groups = model.groupedSensors();
    // One list for each group: its name, then the keys of its readings in display order, such as
    // {"CPU", "a", "b"}. As readings are sorted by value, b overtaking a gives {"CPU", "b", "a"}
    // and a rebuild, while new values in the same order leave the shape alone.
    std::vector<std::vector<std::string>> shape;
    for (const auto& group : groups) {
        std::vector<std::string> keys{group.name};
        for (const auto& reading : group.readings) keys.push_back(reading.key);
        shape.push_back(std::move(keys));
    }
    if (shape != shape_) rebuildGroups(shape);
    // From here groups_ has the same groups and row counts as groups, which is what keeps the
    // indexes below in range. Rows are matched by position, not by key, so two readings with the
    // same key still fill a row each.
    for (std::size_t at = 0; at < groups.size(); ++at) {
        auto& view = groups_[at];
        view.title->setPlainText(model.categoryTitle(groups[at].name));
        view.count->setPlainText(model.countText(groups[at].readings.size()));
        for (std::size_t row = 0; row < groups[at].readings.size(); ++row) {
            const auto& reading = groups[at].readings[row];
            view.rows[row][0]->setPlainText(reading.label);
            view.rows[row][1]->setPlainText(reading.key);
            view.rows[row][2]->setColor(SensorTemperatureSheetModel::valueColor(reading.value));
            view.rows[row][2]->setPlainText(SensorTemperatureSheetModel::valueText(reading.value));
        }
    }
    empty_->setVisible(groups.empty());
    emptyHeading_->setPlainText(model.emptyHeading());
    emptyExplanation_->setPlainText(model.emptyExplanation());
}

void SensorTemperatureModal::rebuildGroups(const std::vector<std::vector<std::string>>& shape) {
    // Deleting a card also deletes its labels and takes it out of list_. The label pointers in
    // groups_ are dead from here on, so both lists are cleared before anything reads them, and
    // pointers a caller took from groups() earlier must not be used again.
    for (QWidget* card : groupCards_) delete card;
    groupCards_.clear();
    groups_.clear();
    shape_ = shape;
    for (const auto& keys : shape) {
        auto* card = new DashboardSheetCard(DS::bg(), DS::widgetBorder());
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 10, 12, 12);
        column->setSpacing(8);
        GroupView view{.title = new KitLabel(kHeadingFont, DS::textPri(), TextFit::oneLine(0.8)),
                       .count = new KitLabel(DS::caption(), DS::textTer(), TextFit::oneLine()),
                       .rows = {}};
        auto* head = new QHBoxLayout;
        head->addWidget(view.title, 1);
        head->addWidget(view.count, 0, Qt::AlignVCenter);
        column->addLayout(head);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(8);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        // Starts at 1 because entry 0 is the group's name, not a reading.
        for (std::size_t index = 1; index < keys.size(); ++index) {
            auto* row = new DashboardSheetCard(DS::card(), DS::widgetBorder().opacity(0.9));
            // An explicit minimum replaces the one that would come from the row's content, so a
            // long label does not force its column wide.
            row->setMinimumWidth(10);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(10, 7, 10, 7);
            line->setSpacing(8);
            auto* names = new QVBoxLayout;
            names->setSpacing(1);
            auto* label = new KitLabel(kReadingFont, DS::textPri(), TextFit::oneLine(0.75));
            auto* key = new KitLabel(FontToken{.size = 10}, DS::textTer(), TextFit::oneLine());
            auto* value = new KitLabel(kReadingValueFont, DS::green(), TextFit::oneLine());
            names->addWidget(label);
            names->addWidget(key);
            line->addLayout(names, 1);
            line->addWidget(value, 0, Qt::AlignVCenter);
            const int at = static_cast<int>(index - 1);
            // Two rows side by side, filled left to right: the third reading has at = 2 and goes
            // to grid row 1, column 0.
            grid->addWidget(row, at / 2, at % 2);
            view.rows.push_back({label, key, value});
        }
        column->addLayout(grid);
        // After the empty-state card, before the closing stretch.
        list_->insertWidget(static_cast<int>(groupCards_.size()) + 1, card);
        // Must follow the insertion, whose index is the number of cards already placed plus one:
        // the first card goes to 1, the second to 2.
        groupCards_.push_back(card);
        groups_.push_back(std::move(view));
    }
}

}  // namespace quillmar::dashboard
