#pragma once

#include <QWidget>

namespace quillmar::fanpage {

// The calibration sheet's preview chart: a card-coloured rounded field with a faint grid, a
// solid blue curve and a dashed orange one, all scaled to the chart's size.
class CalibrationPreviewChart : public QWidget {
    Q_OBJECT

public:
    explicit CalibrationPreviewChart(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillmar::fanpage
