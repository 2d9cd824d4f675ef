#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/ContractNoteModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

class KitLabel;

// An explanatory note: the display text of `text` in `DS::body` and `DS::textSec`, wrapped,
// on the inner-tile background.
class ContractNote : public QWidget {
    Q_OBJECT

public:
    explicit ContractNote(std::string text, const KitEnvironment& environment = KitEnvironment::shared(),
                          QWidget* parent = nullptr);
    ~ContractNote() override;

    void setText(std::string text);
    const ContractNoteModel& model() const { return model_; }
    KitLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ContractNoteModel model_;
    KitLabel* text_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
