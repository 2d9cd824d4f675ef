#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/ContractActionButtonModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::uikit {

// The panels' action button: symbol and title on `color`; while disabled it is drawn grey,
// takes no focus and never runs `action`.
class ContractActionButton : public LookButton {
    Q_OBJECT

public:
    ContractActionButton(std::string title, std::string systemImage, DynamicColor color, bool isDisabled,
                         std::function<void()> action, const KitEnvironment& environment = KitEnvironment::shared(),
                         QWidget* parent = nullptr);
    ~ContractActionButton() override;

    void setTitle(std::string title);
    void setSystemImage(std::string systemImage);
    void setColor(DynamicColor color);
    void setDisabled(bool isDisabled);
    void setAction(std::function<void()> action);
    const ContractActionButtonModel& model() const { return model_; }

private:
    void refresh();

    ContractActionButtonModel model_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
