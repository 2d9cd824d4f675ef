#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QTextLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::testing {
namespace {

using uikit::DS;
using uikit::KitTheme;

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
    EXPECT_EQ(KitTheme::font(DS::cardTitle()).weight(), QFont::DemiBold);
    EXPECT_EQ(KitTheme::font(DS::metric()).weight(), QFont::Medium);
    EXPECT_GT(QFontMetricsF(KitTheme::font(DS::cardTitle())).height(),
              QFontMetricsF(KitTheme::font(DS::caption())).height());
}

}  // namespace
}  // namespace quillmar::testing
