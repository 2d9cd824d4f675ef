#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/DetailModalModel.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QPushButton;
class QScrollArea;

namespace quillmar::uikit {

class KitLabel;
class LookButton;
class PageDots;

// The sheet that explains one feature page by page: title bar with a close symbol, the
// page's heading and scrollable body, the final result on the last page, and a footer with
// Previous, the counter and dots, and Next (or Close). Return pages on (and closes on the
// last page), Escape closes, Tab walks close symbol, body, Previous, Next. Closing sets the
// presenter's flag to false.
class DetailModal : public QDialog {
    Q_OBJECT

public:
    DetailModal(FeatureSpec spec, Binding<bool> isPresented, int page = 0,
                const KitEnvironment& environment = KitEnvironment::shared(), QWidget* parent = nullptr);
    ~DetailModal() override;

    // Shows a modal over the presenter's window, as a sheet bound to `isPresented` (which it
    // sets to true); the modal deletes itself once closed.
    static DetailModal* present(FeatureSpec spec, Binding<bool> isPresented, QWidget* presenter,
                                const KitEnvironment& environment = KitEnvironment::shared());

    const DetailModalModel& model() const { return model_; }

    // Parts, for the page's tests.
    KitLabel* titleLabel() const { return title_; }
    KitLabel* headingLabel() const { return heading_; }
    KitLabel* bodyLabel() const { return body_; }
    KitLabel* finalResultLabel() const { return finalResultLabel_; }
    KitLabel* finalResultText() const { return finalResult_; }
    KitLabel* counterLabel() const { return counter_; }
    PageDots* dots() const { return dots_; }
    LookButton* closeSymbolButton() const { return closeSymbol_; }
    QPushButton* previousButton() const { return previous_; }
    // Next, or Close on the last page.
    QPushButton* nextOrCloseButton() const { return nextOrClose_; }

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void nextOrClose();

    DetailModalModel model_;
    KitLabel* title_;
    LookButton* closeSymbol_;
    KitLabel* heading_;
    QScrollArea* scroll_;
    KitLabel* body_;
    KitLabel* finalResultLabel_;
    QWidget* finalResultBox_;
    KitLabel* finalResult_;
    QPushButton* previous_;
    KitLabel* counter_;
    PageDots* dots_;
    QPushButton* nextOrClose_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
