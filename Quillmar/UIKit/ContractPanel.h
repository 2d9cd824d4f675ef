#pragma once

#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/ContractPanelModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

class ContractBadge;
class KitLabel;

// A titled card: title and subtitle (two lines each) with a status badge beside them while
// there is a status, over the page's content, which the panel takes ownership of. Texts go
// through the display-name lookup and follow language changes.
class ContractPanel : public CardSurface {
    Q_OBJECT

public:
    ContractPanel(std::string title, std::string subtitle, std::string status, DynamicColor statusColor,
                  QWidget* content, const KitEnvironment& environment = KitEnvironment::shared(),
                  QWidget* parent = nullptr);
    ~ContractPanel() override;

    void setTitle(std::string title);
    void setSubtitle(std::string subtitle);
    void setStatus(std::string status, DynamicColor statusColor);
    const ContractPanelModel& model() const { return model_; }

    QWidget* content() const { return content_; }
    KitLabel* titleLabel() const { return title_; }
    KitLabel* subtitleLabel() const { return subtitle_; }
    ContractBadge* statusBadge() const { return badge_; }

private:
    void refresh();

    ContractPanelModel model_;
    KitLabel* title_;
    KitLabel* subtitle_;
    ContractBadge* badge_;
    QWidget* content_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
