#pragma once

#include <QWidget>

namespace quillmar::uikit {

// The ground a page's content stands on: the window background (`DS::bg`) in both
// appearances.
class PageGround : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillmar::uikit
