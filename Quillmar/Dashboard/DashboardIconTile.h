#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// A system symbol in a colour on a faint rounded square of the same colour: the icon of the
// status cards and of the sheets' headers.
class DashboardIconTile : public QWidget {
    Q_OBJECT

public:
    DashboardIconTile(int side, QWidget* parent = nullptr);

    void setSymbol(const std::string& systemImage, const uikit::DynamicColor& color);
    const std::string& systemImage() const { return systemImage_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string systemImage_;
    uikit::DynamicColor color_;
};

}  // namespace quillmar::dashboard
