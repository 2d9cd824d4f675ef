#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/Eventually.h"

namespace quillmar {
namespace {

using namespace uikit;

const QString kShort = QStringLiteral("Fan");
const QString kLong = QStringLiteral("The fans follow the curve you chose until the daemon hands them back");

// A label keeps its width and heights for the text it measured: whatever changes the text (the
// kit's setter or QLabel's own), its token, fit or spacing, the next answer is measured anew.
TEST(KitLabelMeasures, FollowTheTextTokenFitAndSpacing) {
    KitLabel label(DS::body(), DS::textPri(), TextFit::wrapping());
    label.setPlainText(kShort);
    const QSize shortHint = label.sizeHint();
    const int oneLine = label.heightForWidth(400);
    EXPECT_EQ(label.heightForWidth(400), oneLine) << "asked again";

    label.QLabel::setText(kLong);
    EXPECT_GT(label.sizeHint().width(), shortHint.width()) << "a text set past the kit's setter";
    const int wrapped = label.heightForWidth(120);
    EXPECT_GT(wrapped, oneLine);
    EXPECT_EQ(label.heightForWidth(400), label.heightForWidth(400));
    EXPECT_LT(label.heightForWidth(400), wrapped) << "a wider width takes fewer lines";

    label.setToken(FontToken{.size = 22});
    EXPECT_GT(label.heightForWidth(120), wrapped) << "a larger token";
    const int large = label.heightForWidth(120);

    label.setLineSpacing(12);
    EXPECT_GT(label.heightForWidth(120), large) << "spacing between the lines";

    label.setFit(TextFit::lines(1));
    EXPECT_LT(label.heightForWidth(120), large) << "one line, truncated";

    label.setPlainText(kShort);
    label.setFit(TextFit::wrapping());
    label.setToken(DS::body());
    label.setLineSpacing(0);
    EXPECT_EQ(label.sizeHint(), shortHint) << "back to where it started";
    EXPECT_EQ(label.heightForWidth(400), oneLine);
}

// Counts the layout requests the label's parent and the window receive, and the label's paints.
class EventCounter : public QObject {
public:
    explicit EventCounter(QWidget& label) : label_(label) {
        label_.installEventFilter(this);
        label_.parentWidget()->installEventFilter(this);
        label_.window()->installEventFilter(this);
    }
    int layouts = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &label_ && event->type() == QEvent::LayoutRequest) ++layouts;
        if (watched == &label_ && event->type() == QEvent::Paint) ++paints;
        return false;
    }

private:
    QWidget& label_;
};

struct NewTextCase {
    const char* name;
    TextFit fit;
    QString before;
    QString after;
    bool layoutAgain;
};

// A new text that needs the size the old one had costs a repaint of the label and nothing else:
// the window's layout is not asked for again (a clock's next second would lay the window out
// anew). One that needs another size (wider, or another line at the label's width) still gets
// its room.
TEST(KitLabelNewText, LaysTheWindowOutAgainOnlyForAnotherSize) {
    const QString wrapping = QStringLiteral("The fans follow the curve you chose until the daemon hands them back");
    const NewTextCase cases[] = {
        {"same width, one line", TextFit::lines(1), QStringLiteral("12"), QStringLiteral("21"), false},
        {"wider, one line", TextFit::lines(1), QStringLiteral("12"), QStringLiteral("12 of 24 readings"), true},
        {"same lines, wrapping", TextFit::wrapping(), wrapping, QString(wrapping).replace("fans", "snaf"), false},
        {"more lines, wrapping", TextFit::wrapping(), wrapping, wrapping + QStringLiteral(" ") + wrapping, true},
    };
    for (const NewTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<QWidget>();
        auto* card = new QWidget(window.get());
        auto* label = new KitLabel(DS::body(), DS::textPri(), c.fit, card);
        label->setPreferredTextWidth(200);
        label->setPlainText(c.before);
        (new QVBoxLayout(card))->addWidget(label);
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(card);
        column->addStretch();
        window->resize(400, 300);
        window->show();
        QApplication::processEvents();

        const QSize beforeSize = label->size();
        EventCounter counter(*label);
        label->setPlainText(c.after);
        EXPECT_EQ(label->text(), c.after);
        ASSERT_TRUE(testing::eventually([&] { return counter.paints > 0; }, [] { QApplication::processEvents(); }))
            << "the new text is drawn";
        QApplication::processEvents();
        if (c.layoutAgain) {
            EXPECT_TRUE(testing::eventually([&] { return counter.layouts > 0; }, [] { QApplication::processEvents(); }))
                << "the layout is asked for the room the text needs";
            if (c.fit.maxLines != 1) {
                EXPECT_GT(label->height(), beforeSize.height()) << "another line";
            }
        } else {
            EXPECT_EQ(counter.layouts, 0);
            EXPECT_EQ(label->size(), beforeSize);
            EXPECT_EQ(label->visibleLines().join(QChar(' ')).simplified(), c.after.simplified());
        }
    }
}

}  // namespace
}  // namespace quillmar
