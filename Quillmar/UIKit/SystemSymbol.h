#pragma once

#include <QColor>
#include <QRectF>
#include <string_view>

class QPainter;

namespace quillmar::uikit {

// Draws the system symbols the pages name ("chevron.right", "xmark.circle.fill", …) as
// simple line art in one colour. A name is read as a glyph ("xmark", "arrow.clockwise")
// with optional ".circle" (drawn inside a ring) and ".fill" (a filled disc, the glyph cut out
// of it); a glyph this table lacks is drawn as a small dot, so every button still shows a mark.
class SystemSymbol {
public:
    SystemSymbol() = delete;

    // Whether the glyph of `name` is one this table draws.
    static bool isKnown(std::string_view name);
    // Paints the symbol centred in `box` (its size is the symbol's font size).
    static void paint(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color);
};

}  // namespace quillmar::uikit
