#pragma once

#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/ContractBadgeModel.h"
#include "Quillmar/UIKit/KitBadge.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// A small coloured badge: the display text of `title` in `color` on a faint fill of it. It
// keeps the width of its whole text and follows language changes.
class ContractBadge : public KitBadge {
    Q_OBJECT

public:
    ContractBadge(std::string title, DynamicColor color, const KitEnvironment& environment = KitEnvironment::shared(),
                  QWidget* parent = nullptr);
    ~ContractBadge() override;

    void setTitle(std::string title);
    void setColor(DynamicColor color);
    const ContractBadgeModel& model() const { return model_; }

private:
    void refresh();

    ContractBadgeModel model_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
