/*
 * Draws one card per external volume, with its temperature, hours, health, connection and last
 * measured speeds, in a grid whose column count follows the width. All figures are read from the
 * monitor model, and nothing shown is cached here apart from the widgets themselves. A change in
 * the volumes, temperatures, health, measurements or language throws the whole body away and
 * builds it again, while a resize only moves the existing cards. Becoming visible asks the model
 * to refresh, and new values come back through the same subscriptions.
 */
#include "Quillmar/Utilities/Storage/Views/UtilityDiskStatusCards.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QResizeEvent>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "Quillmar/Utilities/Views/UtilitySymbolView.h"

namespace quillmar::utilities::views {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

// Used for both the summary text and the copy-more button, so the two always refer to the same
// copy entry.
constexpr std::int64_t kCopyNumber = 32;
constexpr std::string_view kNoDiskKey = "utility.ui.e2d58271cf";
constexpr std::string_view kTemperatureHelpKey = "utility.ui.747dd6d7d8";
constexpr std::string_view kHoursTitleKey = "utility.ui.1a636de376";
constexpr std::string_view kHoursKey = "utility.ui.9534a329e4";
constexpr std::string_view kHealthTitleKey = "utility.ui.cb5dd3da53";
constexpr std::string_view kConnectionTitleKey = "utility.ui.431a792db7";
constexpr std::string_view kConnectionHelpKey = "utility.ui.47976fa2e4";
constexpr std::string_view kSpeedTitleKey = "utility.ui.ad944e9e8d";
constexpr std::string_view kSpeedsKey = "utility.ui.c6477c60d3";
constexpr std::string_view kMeasuredOnKey = "utility.ui.c16cda1789";
constexpr std::string_view kNotMeasuredKey = "utility.ui.f1637819f1";
constexpr std::string_view kNotMeasuredHintKey = "utility.ui.7795d780ae";

// The stretch between the two pushes the left widget to the start and the right one to the end.
// With a null right widget, only the left one and the stretch are added.
QHBoxLayout* row(QWidget* left, QWidget* right) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(left);
    layout->addStretch(1);
    if (right) layout->addWidget(right);
    return layout;
}

KitLabel* label(const std::string& text, FontToken font = DS::body(), uikit::DynamicColor color = DS::textPri(),
                TextFit fit = TextFit::wrapping()) {
    auto* made = new KitLabel(font, color, fit);
    made->setPlainText(text);
    return made;
}

// Formats the day in the user's local time zone, because QDateTime converts the epoch milliseconds
// to local time by default. A run at 23:30 UTC therefore shows the next day in Seoul, where it is
// already 08:30.
std::string measuredDay(std::chrono::system_clock::time_point date, const std::string& language) {
    const auto when = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
    const QDate day = when.date();
    // Korean needs its own pattern with year, month and day in that order. Other languages share
    // the month-day-year order, and only the month name follows their locale.
    if (language == "ko")
        return QLocale(QStringLiteral("ko_KR")).toString(day, QStringLiteral("yyyy년 MMMM d일")).toStdString();
    return QLocale(QString::fromStdString(language)).toString(day, QStringLiteral("MMMM d, yyyy")).toStdString();
}

}  // namespace

UtilityDiskStatusCards::UtilityDiskStatusCards(storage::UtilityDiskTemperatureModel& monitor,
                                               const uikit::KitEnvironment& environment, QWidget* parent)
    : QWidget(parent), monitor_(monitor), environment_(environment) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* summary = label({}, DS::body(), DS::textSec());
    header->addWidget(summary, 1, Qt::AlignTop);
    header->addWidget(new uikit::UtilityCopyMoreButton(kCopyNumber, environment_), 0, Qt::AlignTop);
    layout_->addLayout(header);
    // The summary sits in the header, outside the body that rebuild() replaces, so a language
    // change must set its text separately.
    const auto setSummary = [this, summary] {
        summary->setPlainText(uikit::UtilityApprovedCopy::text(kCopyNumber, "summary", "", environment_));
    };
    setSummary();

    // The parameter is generic because the observed values differ in type. The delivered value is
    // ignored, since rebuild() reads the current state of every source from the model.
    const auto redraw = [this, setSummary](const auto&) {
        setSummary();
        rebuild();
    };
    subscriptions_.push_back(monitor_.volumes().subscribe(redraw));
    subscriptions_.push_back(monitor_.current().subscribe(redraw));
    subscriptions_.push_back(monitor_.healthByID().subscribe(redraw));
    subscriptions_.push_back(monitor_.measurements().subscribe(redraw));
    subscriptions_.push_back(environment_.selectedLanguage.subscribe(redraw));
    rebuild();
}

// Requests fresh data each time the widget is shown, not just at construction.
void UtilityDiskStatusCards::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    monitor_.refresh();
}

void UtilityDiskStatusCards::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // n cards need n minimum widths plus n - 1 gaps, so one gap is added to the width before
    // dividing. With a minimum of 100 and a gap of 10, for instance, a width of 320 gives 330 /
    // 110 = 3 columns. The lower bound of 1 keeps a very narrow widget at one column and protects
    // the division by columns_ in placeCards().
    const int fit = std::max(1, (event->size().width() + spacing) / (minimumCardWidth + spacing));
    if (fit != columns_) {
        columns_ = fit;
        placeCards();
    }
}

// Replaces the body with one built from the model's current state. Deleting the old body also
// deletes its cards and grid, so cards_ and grid_ must be reset before anything uses them again.
void UtilityDiskStatusCards::rebuild() {
    if (body_) {
        layout_->removeWidget(body_);
        delete body_;
    }
    cards_.clear();
    grid_ = nullptr;
    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // Without volumes grid_ stays null, which makes placeCards() return early if a resize arrives.
    if (monitor_.volumes().value().empty()) {
        auto* none = label(environment_.tr(kNoDiskKey), DS::body(), DS::textSec());
        bodyLayout->setContentsMargins(0, 16, 0, 16);
        bodyLayout->addWidget(none);
    } else {
        grid_ = new QGridLayout;
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(spacing);
        grid_->setVerticalSpacing(spacing);
        bodyLayout->addLayout(grid_);
        for (const auto& volume : monitor_.volumes().value()) cards_.push_back(makeCard(volume));
        placeCards();
    }
    layout_->addWidget(body_);
    // A child added to a parent that is already visible is not shown at once, so it is shown
    // explicitly.
    body_->show();
}

// Arranges the existing cards in columns_ columns without recreating them. It runs after a rebuild
// and whenever the number of fitting columns changes.
void UtilityDiskStatusCards::placeCards() {
    if (!grid_) return;
    for (auto* card : cards_) grid_->removeWidget(card);
    // A grid layout keeps its column count when cards leave it. Going from three columns to two,
    // the third would otherwise keep its stretch and hold a share of the width empty.
    for (int column = 0; column < grid_->columnCount(); ++column) grid_->setColumnStretch(column, 0);
    // Cards fill row by row in volume order: with three columns, index 4 lands in row 1, column 1,
    // counting from zero.
    for (std::size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], static_cast<int>(i) / columns_, static_cast<int>(i) % columns_);
    for (int column = 0; column < columns_; ++column) grid_->setColumnStretch(column, 1);
}

// Builds the card for one volume by looking up its id in the model's separate maps. Each map may
// lack the id, so each part has its own fallback. The card gets its parent when placeCards() adds
// it to the grid.
QWidget* UtilityDiskStatusCards::makeCard(const storage::UtilityExternalVolume& volume) {
    auto* content = new QWidget;
    auto* card = new QVBoxLayout(content);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(12);

    // Title: the disk and its temperature, never coloured by value.
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(new UtilitySymbolView("externaldrive.fill", DS::cyan(), 18));
    title->addWidget(label(volume.name, DS::cardTitle(), DS::textPri(), TextFit::oneLine()), 1);
    const auto& current = monitor_.current().value();
    const auto temperature = current.find(volume.id);
    auto* degrees = label(temperature == current.end() ? "—°C" : fixedNumber(temperature->second, 0) + "°C",
                          FontToken{.size = 24, .weight = FontToken::Weight::semibold}, DS::cyan(), TextFit::oneLine());
    degrees->setToolTip(QString::fromStdString(environment_.tr(kTemperatureHelpKey)));
    title->addWidget(degrees);
    card->addLayout(title);
    card->addWidget(new uikit::DividerLine);

    const auto& healths = monitor_.healthByID().value();
    const auto health = healths.find(volume.id);
    const bool hasHealth = health != healths.end();
    // A dash appears both when there is no health entry and when the entry carries no hours.
    const std::string hours = hasHealth && health->second.hours
                                  ? fillTemplate(environment_.tr(kHoursKey), {std::to_string(*health->second.hours)})
                                  : "—";
    card->addLayout(row(label(environment_.tr(kHoursTitleKey), DS::body(), DS::textSec()), label(hours)));
    card->addLayout(row(label(environment_.tr(kHealthTitleKey), DS::body(), DS::textSec()),
                        // The verdict is the measurement's own Korean text; the pack translates it.
                        label(hasHealth ? environment_.tr(health->second.status) : "—")));

    const auto& measurements = monitor_.measurements().value();
    const auto measurement = measurements.find(volume.id);
    // Connection and speeds come from the same measurement, so without one both rows give way to a
    // note and a hint.
    if (measurement != measurements.end()) {
        auto* connection = label(monitor_.connectionLabel(measurement->second));
        connection->setToolTip(QString::fromStdString(environment_.tr(kConnectionHelpKey)));
        card->addLayout(row(label(environment_.tr(kConnectionTitleKey), DS::body(), DS::textSec()), connection));

        auto* speeds = new QVBoxLayout;
        speeds->setSpacing(5);
        const auto& m = measurement->second;
        // If the translated template yields no result, the line falls back to a plain form such as
        // "520 / 480 MB/s".
        const auto figures = formatNumbers(environment_.tr(kSpeedsKey), {m.readMBs, m.writeMBs});
        auto* speedText =
            label(figures ? *figures : fixedNumber(m.readMBs, 0) + " / " + fixedNumber(m.writeMBs, 0) + " MB/s");
        speedText->setTextAlignment(Qt::AlignRight);
        speeds->addWidget(speedText, 0, Qt::AlignRight);
        auto* day = label(fillTemplate(environment_.tr(kMeasuredOnKey), {measuredDay(m.date, environment_.language())}),
                          DS::caption(), DS::textSec());
        day->setTextAlignment(Qt::AlignRight);
        speeds->addWidget(day, 0, Qt::AlignRight);
        auto* speedRow = new QHBoxLayout;
        speedRow->setSpacing(12);
        speedRow->addWidget(label(environment_.tr(kSpeedTitleKey), DS::body(), DS::textSec(), TextFit::oneLine()), 0,
                            Qt::AlignTop);
        speedRow->addStretch(1);
        speedRow->addLayout(speeds);
        card->addLayout(speedRow);
    } else {
        card->addWidget(label(environment_.tr(kNotMeasuredKey), DS::body(), DS::textSec()));
        card->addWidget(label(environment_.tr(kNotMeasuredHintKey), DS::caption(), DS::textSec()));
    }
    // Cards in one grid row share its height, so the stretch takes the spare space at the bottom
    // and keeps a shorter card's rows at the top.
    card->addStretch(1);
    return uikit::dsCardSurface(content);
}

}  // namespace quillmar::utilities::views
