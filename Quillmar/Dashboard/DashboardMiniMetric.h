#pragma once

#include <QWidget>

#include "Quillmar/Dashboard/DashboardMiniMetricContent.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

// A small tile of the telemetry panel, exactly 58 points high: a title over a coloured
// value. A model name is broken into lines at " · " and shrinks (down to 58 %) until its two
// lines fit the tile; any other value stays on one line, shrinking to 75 % before it is cut.
class DashboardMiniMetric : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 58;

    explicit DashboardMiniMetric(QWidget* parent = nullptr);

    void setContent(const DashboardMiniMetricContent& content);
    const DashboardMiniMetricContent& content() const { return content_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* valueLabel() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitValue();

    DashboardMiniMetricContent content_;
    uikit::KitLabel* title_;
    uikit::KitLabel* value_;
};

}  // namespace quillmar::dashboard
