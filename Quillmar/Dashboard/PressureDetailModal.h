#pragma once

#include <QDialog>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

class DashboardSheetHeader;

// The sheet that explains one pressure measure in five short sections: what it is, why it
// is watched, what is healthy, what the figures mean and what happens when it is bad. It
// shows no live values and follows a change of language while open.
class PressureDetailModal : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 620;

    PressureDetailModal(PressureDetail detail, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setDetail(PressureDetail detail);
    PressureDetail detail() const { return detail_; }

    DashboardSheetHeader* header() const { return header_; }
    QScrollArea* sectionsArea() const { return scroll_; }
    struct SectionLabels {
        uikit::KitLabel* title;
        uikit::KitLabel* body;
    };
    const std::vector<SectionLabels>& sections() const { return sections_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    PressureDetail detail_;
    const uikit::KitEnvironment& kit_;
    DashboardSheetHeader* header_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::vector<SectionLabels> sections_;
    base::Subscription language_;
};

}  // namespace quillmar::dashboard
