#pragma once

#include <QWidget>
#include <vector>

namespace quillmar::uikit {

// A row of 8-point dots, one per page, the current one in `DS::blue`, the others faint grey.
class PageDots : public QWidget {
    Q_OBJECT

public:
    explicit PageDots(QWidget* parent = nullptr);

    void setDots(std::vector<bool> dots);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<bool> dots_;
};

}  // namespace quillmar::uikit
