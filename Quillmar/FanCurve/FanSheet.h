#pragma once

#include <QDialog>

class QVBoxLayout;

namespace quillmar::fanpage {

// What the fan page's sheets share: a modal dialog 720 wide on the page background, its
// column padded by 24 with 18 between rows, as high as its content needs at that width, and
// gone once closed.
class FanSheet : public QDialog {
    Q_OBJECT

public:
    explicit FanSheet(QWidget* parent = nullptr);

protected:
    QVBoxLayout* column() const { return column_; }
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* column_;
};

}  // namespace quillmar::fanpage
