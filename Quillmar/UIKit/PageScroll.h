#pragma once

#include <Qt>

class QScrollArea;
class QWidget;

namespace quillmar::uikit {

// Readies a scroll area for content that reflows to the width it is given (cards wrap, rows
// stack): no frame, the content as wide as the area, and so no horizontal bar. `vertical` says
// when the vertical bar shows.
void makeReflowScroll(QScrollArea& area, Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded);

// Puts `content` in the area with neither of them painting a background of its own, so what is
// behind the area (a sheet's or a page's own face) shows through.
void setSeeThroughContent(QScrollArea& area, QWidget* content);

}  // namespace quillmar::uikit
