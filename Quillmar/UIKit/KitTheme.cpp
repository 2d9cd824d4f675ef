#include "Quillmar/UIKit/KitTheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QMetaObject>
#include <QWidget>
#include <array>
#include <cstdlib>

#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {
namespace {

// Fonts with complete Hangul; Latin text reads well in them too, so they lead for every
// language rather than only as a fallback. Right behind the first, Latin fonts for the accented
// letters and symbols it lacks ("Français"): a second Hangul font loaded for one letter would
// cost as much memory as the first. The first of them has the Hangul font's stroke weights and
// proportions; the desktop's own Latin font, whose bold is half as heavy again, is only the last
// resort. Behind them, a font with the Chinese and Japanese characters they lack: the language
// pickers name each language in its own script.
const QStringList& preferredFamilies() {
    static const QStringList families{"NanumBarunGothic", "Nimbus Sans",         "DejaVu Sans",
                                      "NanumGothic",      "Noto Sans CJK KR",    "Noto Sans KR",
                                      "Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};
    return families;
}

constexpr std::array kTokenWeights{FontToken::Weight::regular, FontToken::Weight::medium, FontToken::Weight::semibold,
                                   FontToken::Weight::bold};

QFont::Weight qtWeight(FontToken::Weight weight) {
    switch (weight) {
        case FontToken::Weight::regular:
            return QFont::Normal;
        case FontToken::Weight::medium:
            return QFont::Medium;
        case FontToken::Weight::semibold:
            return QFont::DemiBold;
        case FontToken::Weight::bold:
            return QFont::Bold;
    }
    return QFont::Normal;
}

// The weight of the lead family's upright face nearest to `wanted` (the heavier of two as near).
// Asked for that face's own weight, every fallback font draws at the weight the lead font does:
// asked for semibold, the Hangul fonts draw their bold, while a Chinese font with one regular
// face would stay regular beside it, since Qt thickens a face only for a bold request.
QFont::Weight drawnWeight(const QString& family, QFont::Weight wanted) {
    int best = 0;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (QFontDatabase::italic(family, style)) continue;
        const int weight = QFontDatabase::weight(family, style);
        if (weight <= 0) continue;
        const int distance = std::abs(weight - wanted);
        const int bestDistance = std::abs(best - wanted);
        if (best == 0 || distance < bestDistance || (distance == bestDistance && weight > best)) best = weight;
    }
    return best > 0 ? static_cast<QFont::Weight>(best) : wanted;
}

struct KitFaces {
    QStringList families;
    // What each token weight asks Qt for, in the order of kTokenWeights.
    std::array<QFont::Weight, kTokenWeights.size()> weights{};
};

const KitFaces& kitFaces() {
    static const KitFaces faces = [] {
        KitFaces found;
        // A family installed from several foundries is listed once for each, as "Nimbus Sans
        // [urw]"; asked for by its name alone, Qt picks among them.
        QStringList available = QFontDatabase::families();
        for (QString& family : available) {
            if (const auto foundry = family.indexOf(QStringLiteral(" [")); foundry > 0 && family.endsWith(QChar(']')))
                family.truncate(foundry);
        }
        for (const QString& family : preferredFamilies()) {
            if (available.contains(family, Qt::CaseInsensitive)) found.families << family;
        }
        for (std::size_t index = 0; index < kTokenWeights.size(); ++index) {
            const QFont::Weight wanted = qtWeight(kTokenWeights[index]);
            found.weights[index] = found.families.isEmpty() ? wanted : drawnWeight(found.families.front(), wanted);
        }
        return found;
    }();
    return faces;
}

QFont::Weight kitWeight(FontToken::Weight weight) {
    for (std::size_t index = 0; index < kTokenWeights.size(); ++index)
        if (kTokenWeights[index] == weight) return kitFaces().weights[index];
    return qtWeight(weight);
}

// A design point is a device-independent pixel at the standard 96 dots per inch; Qt sizes
// fonts in typographic points (1/72 inch), so the desktop's own font scaling still applies.
constexpr double kPointsPerDesignPoint = 72.0 / 96.0;

Rgba toRgba(const QColor& colour) {
    return Rgba{.red = static_cast<std::uint8_t>(colour.red()),
                .green = static_cast<std::uint8_t>(colour.green()),
                .blue = static_cast<std::uint8_t>(colour.blue()),
                .alpha = colour.alphaF()};
}

}  // namespace

DesktopPalette KitTheme::desktopPalette(const QPalette& palette) {
    return DesktopPalette{
        .window = toRgba(palette.color(QPalette::Active, QPalette::Window)),
        .windowText = toRgba(palette.color(QPalette::Active, QPalette::WindowText)),
        .disabledText = toRgba(palette.color(QPalette::Disabled, QPalette::WindowText)),
    };
}

Appearance KitTheme::appearance(const QWidget& widget) {
    return desktopPalette(widget.palette()).appearance();
}

QColor KitTheme::color(const DynamicColor& color, const QWidget& widget) {
    return KitTheme::color(color, widget.palette());
}

QColor KitTheme::color(const DynamicColor& color, const QPalette& palette) {
    return toQColor(color.resolve(desktopPalette(palette)));
}

QColor KitTheme::toQColor(const Rgba& colour) {
    QColor result(colour.red, colour.green, colour.blue);
    result.setAlphaF(static_cast<float>(colour.alpha));
    return result;
}

QStringList KitTheme::fontFamilies() {
    return kitFaces().families;
}

QFont KitTheme::font(const FontToken& token) {
    QFont font;
    const QStringList families = fontFamilies();
    if (!families.isEmpty()) font.setFamilies(families);
    font.setPointSizeF(token.size * kPointsPerDesignPoint);
    font.setWeight(kitWeight(token.weight));
    // Outlines as designed, at their typographic widths, whatever hinting the desktop asks for.
    // The slight hinting most desktops ask for runs FreeType's auto-hinter, which measures each
    // Hangul and Han font's stems and blue zones from dozens of glyphs spread over the whole
    // file: several megabytes of every CJK font mapped in, though a page draws a few of its
    // glyphs.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void KitTheme::useForStockWidgets() {
    QApplication::setFont(font(DS::body()));
}

std::jthread KitTheme::useForStockWidgetsOnceFontsRead(QCoreApplication& application) {
    return std::jthread([&application] {
        fontFamilies();
        QMetaObject::invokeMethod(
            &application, [] { useForStockWidgets(); }, Qt::QueuedConnection);
    });
}

QPalette KitTheme::standardPalette(Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    const DesktopPalette reference{
        .window =
            dark ? Rgba{.red = 0x12, .green = 0x12, .blue = 0x14} : Rgba{.red = 0xF5, .green = 0xF6, .blue = 0xF8},
        .windowText =
            dark ? Rgba{.red = 0xF5, .green = 0xF5, .blue = 0xF7} : Rgba{.red = 0x1D, .green = 0x1D, .blue = 0x1F},
        .disabledText =
            dark ? Rgba{.red = 0x6E, .green = 0x6E, .blue = 0x73} : Rgba{.red = 0xA1, .green = 0xA1, .blue = 0xA6},
    };
    const auto resolved = [&reference](const DynamicColor& token) { return toQColor(token.resolve(reference)); };

    QPalette palette;
    const QColor text = toQColor(reference.windowText);
    const QColor disabled = toQColor(reference.disabledText);
    palette.setColor(QPalette::Window, resolved(DS::bg()));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, resolved(DS::card()));
    palette.setColor(QPalette::AlternateBase, resolved(DS::interactiveSurface()));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, resolved(DS::interactiveSurface()));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, resolved(DS::blue()));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, resolved(DS::blue()));
    palette.setColor(QPalette::ToolTipBase, resolved(DS::card()));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, resolved(DS::textTer()));
    palette.setColor(QPalette::Light, resolved(DS::card()));
    palette.setColor(QPalette::Midlight, resolved(DS::interactiveSurface()));
    palette.setColor(QPalette::Mid, resolved(DS::widgetBorder()));
    palette.setColor(QPalette::Dark, resolved(DS::grey()));
    palette.setColor(QPalette::Shadow, dark ? Qt::black : QColor(0, 0, 0, 90));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

}  // namespace quillmar::uikit
