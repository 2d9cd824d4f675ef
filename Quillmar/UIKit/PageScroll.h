#pragma once

#include <QString>
#include <Qt>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quillmar::uikit {

// Readies a scroll area for content that reflows to the width it is given (cards wrap, rows
// stack): no frame, the content as wide as the area, and so no horizontal bar. `vertical` says
// when the vertical bar shows.
void makeReflowScroll(QScrollArea& area, Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded);

// Puts `content` in the area with neither of them painting a background of its own, so what is
// behind the area (a sheet's or a page's own face) shows through.
void setSeeThroughContent(QScrollArea& area, QWidget* content);

class KitLabel;

// A page whose cards scroll down under its title: a reflowing scroll area, named for the
// page's tests, filling the page, and the ground that goes into it with a column in the
// page margins headed by the title label. The page fills the column, then puts the ground in
// the area.
struct TitledScrollPage {
    QScrollArea* scroll;
    QWidget* ground;
    QVBoxLayout* column;
    KitLabel* title;
};
TitledScrollPage makeTitledScrollPage(QWidget& page, const QString& scrollName);

}  // namespace quillmar::uikit
