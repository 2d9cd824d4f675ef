#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FontToken.h"

namespace quillmar::uikit {

class KitLabel;

// A one-line text on a rounded, filled face that always keeps the width of its whole text:
// neighbouring texts wrap first.
class KitBadge : public QWidget {
    Q_OBJECT

public:
    struct Style {
        FontToken font{};
        DynamicColor text{};
        DynamicColor fill{};
        int horizontalPadding = 8;
        int verticalPadding = 4;
        qreal cornerRadius = 6;
    };

    explicit KitBadge(Style style, QWidget* parent = nullptr);

    void setText(const std::string& text);
    void setStyle(const Style& style);
    KitLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    KitLabel* label_;
};

}  // namespace quillmar::uikit
