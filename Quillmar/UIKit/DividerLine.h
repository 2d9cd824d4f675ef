#pragma once

#include <QWidget>

namespace quillmar::uikit {

// A one-point horizontal rule in `DS::divider`.
class DividerLine : public QWidget {
    Q_OBJECT

public:
    explicit DividerLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillmar::uikit
