#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/ContractMetricModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

class KitLabel;

// A metric tile: a small tertiary title over the value in `DS::metric` and `color`, on the
// inner-tile background with a faint outline. The value keeps to one line, shrinking to
// three quarters before it truncates.
class ContractMetric : public QWidget {
    Q_OBJECT

public:
    ContractMetric(std::string title, std::string value, DynamicColor color,
                   const KitEnvironment& environment = KitEnvironment::shared(), QWidget* parent = nullptr);
    ~ContractMetric() override;

    void setTitle(std::string title);
    void setValue(std::string value, DynamicColor color);
    const ContractMetricModel& model() const { return model_; }
    KitLabel* titleLabel() const { return title_; }
    KitLabel* valueLabel() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ContractMetricModel model_;
    KitLabel* title_;
    KitLabel* value_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
