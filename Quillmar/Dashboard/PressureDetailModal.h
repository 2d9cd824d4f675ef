#pragma once

#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Dashboard/DashboardSheet.h"
#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

// The sheet that explains one pressure measure in five short sections: what it is, why it
// is watched, what is healthy, what the figures mean and what happens when it is bad. It
// shows no live values and follows a change of language while open.
class PressureDetailModal : public DashboardSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 620;

    PressureDetailModal(PressureDetail detail, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setDetail(PressureDetail detail);
    PressureDetail detail() const { return detail_; }

    QScrollArea* sectionsArea() const { return scroll_; }
    struct SectionLabels {
        uikit::KitLabel* title;
        uikit::KitLabel* body;
    };
    const std::vector<SectionLabels>& sections() const { return sections_; }

private:
    void refresh();

    PressureDetail detail_;
    const uikit::KitEnvironment& kit_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::vector<SectionLabels> sections_;
    base::Subscription language_;
};

}  // namespace quillmar::dashboard
