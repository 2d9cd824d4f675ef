#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QToolTip>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::testing {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitTheme;

// The ink a text leaves drawn in `font`, at a size where every stroke is several pixels wide.
double inkOf(const QString& text, QFont font) {
    font.setPixelSize(40);
    const QFontMetricsF metrics(font);
    QImage picture(static_cast<int>(metrics.horizontalAdvance(text)) + 20, static_cast<int>(metrics.height()) + 10,
                   QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(5, 5 + metrics.ascent()), text);
    }
    double ink = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ink += 255 - qGray(picture.pixel(x, y));
    return ink / 255;
}

// How much heavier a text is drawn at the token's weight than at the regular one.
double boldness(const QString& text, const FontToken& token) {
    return inkOf(text, KitTheme::font(token)) /
           inkOf(text, KitTheme::font({.size = token.size, .weight = FontToken::Weight::regular}));
}

// Korean comes first in this app: the kit's own font, not a fallback found by chance, has
// to draw Hangul, or Korean screens show boxes.
TEST(KitFont, CoversHangulInEveryToken) {
    ASSERT_FALSE(KitTheme::fontFamilies().isEmpty())
        << "no Hangul font installed (scripts/bootstrap installs fonts-nanum)";
    const QString sample = QStringLiteral("팬 커브와 배터리 보호 · 충전 한도 80% · 더 보기 닫기 다음 이전");
    for (const auto* token : {&DS::cardTitle(), &DS::body(), &DS::caption(), &DS::metric()}) {
        const QFont font = KitTheme::font(*token);
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid()) << QFontInfo(font).family().toStdString();
        EXPECT_TRUE(KitTheme::fontFamilies().contains(raw.familyName(), Qt::CaseInsensitive))
            << "the kit draws in " << raw.familyName().toStdString();
        for (const QChar character : sample) {
            if (character.isSpace()) continue;
            EXPECT_TRUE(raw.supportsCharacter(character)) << raw.familyName().toStdString() << " lacks U+" << std::hex
                                                          << static_cast<unsigned>(character.unicode());
        }
        // Latin text (English screens, numbers) comes from the same font.
        for (const QChar character : QStringLiteral("Fan curve 0123456789 %°")) {
            if (character.isSpace()) continue;
            EXPECT_TRUE(raw.supportsCharacter(character)) << static_cast<unsigned>(character.unicode());
        }
    }
}

// Latin letters the first font lacks (accents, a true minus) come from a Latin font, not from a
// second Hangul font: each Hangul font maps in close to a megabyte for the first letter it draws.
TEST(KitFont, LatinTheFirstFontLacksComesFromNoSecondHangulFont) {
    const QStringList families = KitTheme::fontFamilies();
    ASSERT_FALSE(families.isEmpty());
    for (const auto* token : {&DS::body(), &DS::cardTitle()}) {
        for (const QString& text : {QStringLiteral("Français"), QStringLiteral("Español"),
                                    QStringLiteral("Émettre −1.50"), QStringLiteral("Über Größe")}) {
            QTextLayout layout(text, KitTheme::font(*token));
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns()) {
                const QRawFont raw = run.rawFont();
                EXPECT_TRUE(raw.familyName() == families.front() || !raw.supportsCharacter(QChar(0xD55C)))
                    << text.toStdString() << " drawn in part by " << raw.familyName().toStdString();
            }
        }
    }
}

// The kit's text is drawn from the outlines as designed, on every desktop: the auto-hinter that
// the desktop's slight hinting would run reads glyphs all over each CJK font to measure it.
TEST(KitFont, DrawsUnhintedOutlinesInEveryToken) {
    for (const auto* token : {&DS::cardTitle(), &DS::body(), &DS::caption(), &DS::metric()})
        EXPECT_EQ(KitTheme::font(*token).hintingPreference(), QFont::PreferNoHinting);
    EXPECT_EQ(KitTheme::font(DS::body().scaled(0.65)).hintingPreference(), QFont::PreferNoHinting);
}

TEST(KitFont, SizesFollowTheTokens) {
    // A design point is a pixel at 96 dots per inch.
    EXPECT_DOUBLE_EQ(KitTheme::font(DS::body()).pointSizeF(), 13 * 72.0 / 96.0);
    EXPECT_DOUBLE_EQ(KitTheme::font(DS::cardTitle()).pointSizeF(), 15 * 72.0 / 96.0);
    // A title (semibold) is drawn heavier than a value (medium); each asks for the weight of the
    // face the first family draws it with, which may be its bold and its regular.
    EXPECT_GE(KitTheme::font(DS::cardTitle()).weight(), QFont::DemiBold);
    EXPECT_LT(KitTheme::font(DS::metric()).weight(), QFont::DemiBold);
    EXPECT_GE(KitTheme::font(DS::metric()).weight(), QFont::Normal);
    EXPECT_GT(QFontMetricsF(KitTheme::font(DS::cardTitle())).height(),
              QFontMetricsF(KitTheme::font(DS::caption())).height());
}

// A semibold or bold text is as bold in every script as its Latin letters: Hangul, the Chinese
// and Japanese characters the Hangul font lacks (from a font with one regular face, which is
// thickened like the rest only when asked for a bold), the accented letters it lacks (from a Latin
// font whose bold is as heavy as the Hangul font's), digits and punctuation. At regular weight
// nothing is thickened.
TEST(KitFont, ABoldTextIsEquallyBoldInEveryScript) {
    ASSERT_FALSE(KitTheme::fontFamilies().isEmpty());
    const QStringList samples{QStringLiteral("한국어 설정 배터리"), QStringLiteral("简体"),
                              QStringLiteral("日本語 繁體中文"),    QStringLiteral("çéàüö ÉÀÜ"),
                              QStringLiteral("(80%) 1:2, 3."),      QStringLiteral("English Deutsch")};
    for (const auto weight : {FontToken::Weight::semibold, FontToken::Weight::bold}) {
        const FontToken token{.size = 13, .weight = weight};
        const double latin = boldness(QStringLiteral("Quillmar Fan curve"), token);
        EXPECT_GT(latin, 1.2) << "the Latin letters of a title are drawn regular";
        for (const QString& sample : samples) {
            EXPECT_NEAR(boldness(sample, token) / latin, 1.0, 0.15)
                << sample.toStdString() << " beside Latin letters, weight " << static_cast<int>(weight);
        }
    }
    for (const auto weight : {FontToken::Weight::regular, FontToken::Weight::medium}) {
        for (const QString& sample : samples)
            EXPECT_NEAR(boldness(sample, {.size = 13, .weight = weight}), 1.0, 0.05) << sample.toStdString();
    }
}

// The stock widgets a page uses (fields, list boxes, tooltips, menus) draw from the kit's font
// too, as every program of the product sets it up: the Latin words of a Korean text come from
// the same face as the Hangul around them, not from the desktop's wider Latin font beside a
// thinner Hangul fallback.
TEST(KitFont, StockWidgetsDrawMixedTextFromTheKitsFirstFamily) {
    const QStringList families = KitTheme::fontFamilies();
    ASSERT_FALSE(families.isEmpty());
    const QString text = QStringLiteral("Quillmar 설정: 언어 (English), 80%");
    QLineEdit field;
    QComboBox box;
    QMenu menu;
    for (const QFont& font : {field.font(), box.font(), menu.font(), QToolTip::font()}) {
        EXPECT_DOUBLE_EQ(font.pointSizeF(), KitTheme::font(DS::body()).pointSizeF());
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            EXPECT_EQ(run.rawFont().familyName(), families.front())
                << run.glyphIndexes().size() << " glyphs of \"" << text.toStdString() << "\" drawn in "
                << run.rawFont().familyName().toStdString();
    }
}

// The app reads the font database beside its start and draws its first frame meanwhile: the
// stock widgets take the kit's font on the GUI thread's first turn after the read, those built
// before it included, and not from the reading thread itself.
TEST(KitFont, StockWidgetsTakeTheKitsFontOnceTheFontsHaveBeenReadBeside) {
    const QFont kit = KitTheme::font(DS::body());
    QFont other = kit;
    other.setPointSizeF(kit.pointSizeF() * 2);
    QApplication::setFont(other);
    QLineEdit builtBefore;
    ASSERT_EQ(builtBefore.font(), other);

    KitTheme::useForStockWidgetsOnceFontsRead(*qApp).join();
    EXPECT_EQ(QApplication::font(), other) << "the font changed before the GUI thread's turn";
    // The application's font is set in the first turn; the widgets built before it follow in
    // the next.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(QApplication::font(), kit);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(builtBefore.font(), kit);
    QLineEdit builtAfter;
    EXPECT_EQ(builtAfter.font(), kit);
}

}  // namespace
}  // namespace quillmar::testing
