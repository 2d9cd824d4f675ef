#pragma once

#include <QWidget>

#include "Quillmar/Dashboard/DashboardEvent.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

// One row of the event ticker: the time, the coloured category and the sentence (two lines
// at most), on the page background.
class EventTickerRow : public QWidget {
    Q_OBJECT

public:
    explicit EventTickerRow(QWidget* parent = nullptr);

    void setEvent(const DashboardEvent& event);
    const DashboardEvent& event() const { return event_; }
    uikit::KitLabel* detailLabel() const { return detail_; }
    uikit::KitLabel* kindLabel() const { return kind_; }
    uikit::KitLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardEvent event_;
    uikit::KitLabel* detail_;
    uikit::KitLabel* kind_;
    uikit::KitLabel* title_;
};

}  // namespace quillmar::dashboard
