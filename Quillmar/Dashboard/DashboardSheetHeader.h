#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::dashboard {

class DashboardIconTile;

// The head of the dashboard's sheets: an icon tile, the title over a line that says what the
// sheet shows, and the close button (an "xmark" on the page background).
class DashboardSheetHeader : public QWidget {
    Q_OBJECT

public:
    explicit DashboardSheetHeader(QWidget* parent = nullptr);

    void setContent(const std::string& systemImage, const uikit::DynamicColor& color, const std::string& title,
                    const std::string& subtitle, const std::string& closeTitle);

    DashboardIconTile* iconTile() const { return icon_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }
    uikit::LookButton* closeButton() const { return close_; }

signals:
    void closeRequested();

private:
    DashboardIconTile* icon_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::LookButton* close_;
};

}  // namespace quillmar::dashboard
