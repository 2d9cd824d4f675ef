#pragma once

#include <QTimer>
#include <QWidget>

namespace quillmar::uikit {

// The small spinning indicator of work in progress. It turns only while it is visible.
class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace quillmar::uikit
