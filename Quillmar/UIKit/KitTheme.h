#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>
#include <thread>

#include "Quillmar/UIKit/Appearance.h"
#include "Quillmar/UIKit/DesktopPalette.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FontToken.h"
#include "Quillmar/UIKit/Rgba.h"

class QCoreApplication;
class QWidget;

namespace quillmar::uikit {

// Where the tokens meet Qt: colours are resolved against a widget's palette each time it
// paints (so a palette change recolours the kit live), and fonts are the kit's family, which
// covers Hangul, at the token's size and weight.
class KitTheme {
public:
    KitTheme() = delete;

    static DesktopPalette desktopPalette(const QPalette& palette);
    static Appearance appearance(const QWidget& widget);
    static QColor color(const DynamicColor& color, const QWidget& widget);
    static QColor color(const DynamicColor& color, const QPalette& palette);
    static QColor toQColor(const Rgba& colour);

    // The kit's font families, Korean first; the ones installed here, in order of preference.
    static QStringList fontFamilies();
    static QFont font(const FontToken& token);
    // Makes the kit's body font the application's: the stock widgets (fields, lists, message
    // boxes, tooltips, menus) then draw Latin, Hangul and the rest from the kit's families too,
    // not from the desktop's Latin font beside a thinner Hangul fallback.
    static void useForStockWidgets();
    // The same for a program whose first frame draws no text: the font database is read on a
    // thread of its own (the returned one, which ends once it has been read), and the stock
    // widgets take the kit's font on the GUI thread's next turn after that.
    static std::jthread useForStockWidgetsOnceFontsRead(QCoreApplication& application);

    // A complete palette of the kit's own light or dark colours, for a window whose appearance
    // is chosen in the app rather than taken from the desktop.
    static QPalette standardPalette(Appearance appearance);
};

}  // namespace quillmar::uikit
