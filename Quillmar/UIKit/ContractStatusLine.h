#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/ContractStatusLineModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

class KitLabel;

// A one-line status: a 7-point dot and the display text of `text` (at most `lines` lines, two
// unless a status with a reason needs more) in `color`, on a faint tint of it.
class ContractStatusLine : public QWidget {
    Q_OBJECT

public:
    ContractStatusLine(std::string text, DynamicColor color, const KitEnvironment& environment,
                       QWidget* parent = nullptr, int lines = 2);
    ~ContractStatusLine() override;

    void setStatus(std::string text, DynamicColor color);
    const ContractStatusLineModel& model() const { return model_; }
    KitLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ContractStatusLineModel model_;
    QWidget* dot_;
    KitLabel* text_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
