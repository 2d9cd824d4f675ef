#pragma once

#include <QWidget>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// A block inside one of the dashboard's sheets: its children on a rounded face with a thin
// outline.
class DashboardSheetCard : public QWidget {
    Q_OBJECT

public:
    DashboardSheetCard(uikit::DynamicColor fill, uikit::DynamicColor border, QWidget* parent = nullptr);

    void setBorder(const uikit::DynamicColor& border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uikit::DynamicColor fill_;
    uikit::DynamicColor border_;
};

}  // namespace quillmar::dashboard
