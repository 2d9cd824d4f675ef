#pragma once

#include <QDialog>

class QVBoxLayout;

namespace quillmar::dashboard {

class DashboardSheetHeader;

// What every dashboard sheet is made of: a fixed size on the card colour, the header and its
// rule at the top, and the header's close button closing the sheet. The sheet's body goes in
// the column under the rule.
class DashboardSheet : public QDialog {
    Q_OBJECT

public:
    DashboardSheetHeader* header() const { return header_; }

protected:
    DashboardSheet(int width, int height, QWidget* parent);

    QVBoxLayout* sheetColumn() const { return column_; }

    void paintEvent(QPaintEvent* event) override;

private:
    DashboardSheetHeader* header_;
    QVBoxLayout* column_;
};

}  // namespace quillmar::dashboard
