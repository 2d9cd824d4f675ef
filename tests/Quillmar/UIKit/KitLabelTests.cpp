#include <gtest/gtest.h>

#include <QString>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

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

}  // namespace
}  // namespace quillmar
