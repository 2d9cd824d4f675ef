/*
 * Lays kit widgets out on a page, looks for text that is cut off, saves pictures of them and feeds
 * them wheel input. Two kinds of check work on the widget tree: clippedTexts() goes through
 * visible children and tests text, overlap and bounds, while cutValues() looks just for text
 * showing less than its value. CutTextWatch applies the same text test at the moment of painting.
 * The palette belongs to the whole application, so a change made for one widget reaches the
 * others. Sizes have to be settled before a check or a shot, which relayout() does for a host.
 */
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/Eventually.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QSpontaneKeyEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::testing {
namespace {

// The page background the kit's widgets sit on in the app.
class PageHost : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), uikit::KitTheme::color(uikit::DS::bg(), *this));
    }
};

std::string describe(const QWidget& widget) {
    std::ostringstream out;
    out << widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) out << " '" << widget.objectName().toStdString() << "'";
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) out << " \"" << label->text().toStdString() << '"';
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        out << " \"" << button->text().toStdString() << '"';
    }
    out << " at " << widget.width() << "x" << widget.height();
    return out.str();
}

// The content a scroll area moves: it reaches past the viewport by design. What is inside it
// is cut off by its parents like anywhere else.
bool isScrolledContent(const QWidget& widget) {
    // Two levels up must be the scroll area: the direct parent is its viewport. A widget deeper in
    // the content fails this test and has to fit its parent. Without a parent the result is false.
    const QWidget* viewport = widget.parentWidget();
    return viewport && qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
}

// The text checks of one widget.
void checkText(const QWidget& widget, std::vector<std::string>& problems) {
    // A kit label or kit button takes its own branch and does not reach the generic size test,
    // whatever it derives from.
    if (const auto* label = qobject_cast<const uikit::KitLabel*>(&widget)) {
        if (label->isClipped()) problems.push_back("text cut off: " + describe(widget));
        // A label with a line limit may end in an ellipsis; with maxLines at 0 nothing permits
        // that, so it is reported.
        if (label->isElided() && label->fit().maxLines == 0)
            problems.push_back("wrapping text elided: " + describe(widget));
    } else if (const auto* button = qobject_cast<const uikit::LookButton*>(&widget)) {
        if (button->isClipped()) problems.push_back("button face too low: " + describe(widget));
    } else if (qobject_cast<const QPushButton*>(&widget) || qobject_cast<const QCheckBox*>(&widget)) {
        // Width is held to the preferred size but height just to the minimum. With a hint of 80x30
        // and a minimum height of 24, a 79x30 control is reported and an 80x26 one passes.
        if (widget.width() < widget.sizeHint().width() || widget.height() < widget.minimumSizeHint().height()) {
            problems.push_back("control narrower than its text: " + describe(widget));
        }
    }
}

// Limits the overlap test to widgets where being covered matters. A button counts even without
// text, as its face may be an icon; a plain QLabel does not count.
bool showsText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const uikit::KitLabel*>(&widget)) return !label->text().isEmpty();
    return qobject_cast<const QAbstractButton*>(&widget) != nullptr;
}

// A widget drawn over `widget` below `root`: a later sibling of it or of one of its parents that
// overlaps it (what a scroll area's viewport holds is checked as far as the viewport). A veil
// the pointer passes through only dims what it lies over.
const QWidget* coveredBy(const QWidget& widget, const QWidget& root) {
    // The area is kept in the coordinates of the current item's parent, one level at a time. A
    // 40x20 widget at (10,5) inside a parent at (100,50) is compared with its siblings at (10,5),
    // then with the parent's siblings at (110,55).
    QRect area(QPoint(0, 0), widget.size());
    for (const QWidget* item = &widget; item != &root && item->parentWidget(); item = item->parentWidget()) {
        const QWidget* parent = item->parentWidget();
        area.translate(item->pos());
        bool above = false;
        // Qt keeps child widgets in stacking order, so those after the item in this list are drawn
        // above it.
        for (const QObject* child : parent->children()) {
            if (child == item) {
                above = true;
                continue;
            }
            const auto* sibling = qobject_cast<const QWidget*>(child);
            if (above && sibling && sibling->isVisible() && !sibling->isWindow() &&
                !sibling->testAttribute(Qt::WA_TransparentForMouseEvents) && sibling->geometry().intersects(area))
                return sibling;
        }
        // Just the part the parent lets through can be covered further up: if that parent is 30
        // wide, 20 of the 40 pixels remain.
        area = area.intersected(parent->rect());
        if (area.isEmpty() || isScrolledContent(*item)) break;
    }
    return nullptr;
}

// For the root itself the overlap loop has no steps and finds nothing, but its bounds are still
// compared with its own parent, if it has one.
void check(const QWidget& widget, const QWidget& root, std::vector<std::string>& problems) {
    checkText(widget, problems);
    if (showsText(widget)) {
        if (const QWidget* cover = coveredBy(widget, root))
            problems.push_back("covered by " + describe(*cover) + ": " + describe(widget));
    }
    // A child reaching outside its parent is cut off by it.
    const QWidget* parent = widget.parentWidget();
    if (parent && !widget.isWindow() && !isScrolledContent(widget) && !parent->rect().contains(widget.geometry())) {
        problems.push_back("outside its parent " + describe(*parent) + ": " + describe(widget));
    }
}

void walk(const QWidget& widget, const QWidget& root, std::vector<std::string>& problems) {
    for (const QObject* child : widget.children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        // A hidden widget ends the descent, so its whole subtree goes unchecked. Since isVisible()
        // needs the ancestors shown too, a root that was never shown yields no findings from its
        // children.
        if (!childWidget || !childWidget->isVisible() || childWidget->isWindow()) continue;
        check(*childWidget, root, problems);
        walk(*childWidget, root, problems);
    }
}

}  // namespace

void KitViewTest::setAppearance(uikit::Appearance appearance) {
    setPalette(appearance);
    QApplication::processEvents();
}

void setPalette(uikit::Appearance appearance) {
    QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
}

const char* KitViewTest::themeName(uikit::Appearance appearance) {
    return appearance == uikit::Appearance::dark ? "dark" : "light";
}

// The host has no parent, so the caller must delete it. The margins take 16 from each side: a
// width of 320 leaves the content 288.
QWidget* hostAtWidth(QWidget* content, int width) {
    auto* host = new PageHost;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    host->setFixedWidth(width);
    host->show();
    relayout(host);
    return host;
}

void relayout(QWidget* host) {
    // Pending layout requests and changes of text or palette are handled first, so that the height
    // below is computed from current size hints.
    QApplication::processEvents();
    host->layout()->activate();
    const int height = host->layout()->hasHeightForWidth() ? host->layout()->totalHeightForWidth(host->width())
                                                           : host->layout()->totalSizeHint().height();
    // The minimum wins where the height for this width is smaller: 180 against a minimum of 200
    // gives 200. The second activate() places the children in the new height.
    host->setFixedHeight(std::max(height, host->layout()->totalMinimumSize().height()));
    host->layout()->activate();
    QApplication::processEvents();
}

std::vector<std::string> clippedTexts(const QWidget& root) {
    std::vector<std::string> problems;
    check(root, root, problems);
    walk(root, root, problems);
    return problems;
}

std::vector<std::string> cutValues(const QWidget& root) {
    std::vector<std::string> cut;
    const auto describe = [](const QWidget& widget, const QString& text) {
        return std::string(widget.metaObject()->className()) + " \"" + text.toStdString() + "\" at " +
               std::to_string(widget.width()) + "x" + std::to_string(widget.height());
    };
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        // Visibility is judged relative to the root, so this works on a root not yet shown. The
        // root itself is not among its children and is not tested.
        if (!widget->isVisibleTo(&root)) continue;
        if (const auto* label = qobject_cast<const uikit::KitLabel*>(widget)) {
            if (label->isElided() || label->isClipped()) cut.push_back(describe(*label, label->text()));
        } else if (const auto* button = qobject_cast<const uikit::LookButton*>(widget)) {
            if (button->isTitleElided() || button->isClipped()) cut.push_back(describe(*button, button->text()));
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // The one-line width measured below says nothing about text that wraps or carries
            // markup, so such labels are passed over.
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                cut.push_back(describe(*label, label->text()));
        }
    }
    return cut;
}

// A filter on the application object sees the events of its widgets without touching each one. The
// QApplication must exist before the watch is made and outlive it, as the destructor uses it
// again.
CutTextWatch::CutTextWatch() {
    QApplication::instance()->installEventFilter(this);
}

CutTextWatch::~CutTextWatch() {
    QApplication::instance()->removeEventFilter(this);
}

std::vector<std::string> CutTextWatch::take() {
    return std::exchange(cut_, {});
}

// The filter runs before the widget handles its paint event, so the sizes tested are those about
// to be drawn. Repeated paints add one entry until take() empties the list; as the description
// includes the size, the same text cut at two sizes gives two. Returning false lets the paint go
// on.
bool CutTextWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
        const auto& widget = *static_cast<const QWidget*>(watched);
        std::vector<std::string> problems;
        checkText(widget, problems);
        for (auto& problem : problems) {
            if (std::find(cut_.begin(), cut_.end(), problem) == cut_.end()) cut_.push_back(std::move(problem));
        }
    }
    return false;
}

std::string saveScreenshot(QWidget& widget, const std::string& name, const std::string& state,
                           uikit::Appearance appearance, const std::string& lang) {
    const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
    const std::filesystem::path folder = std::filesystem::path(buildDir ? buildDir : ".") / "screenshots";
    std::filesystem::create_directories(folder);
    const QPixmap pixmap = widget.grab();
    const std::string scale = pixmap.devicePixelRatio() > 1.5 ? "@2x" : "";
    const std::string file =
        name + "-" + state + "-" + KitViewTest::themeName(appearance) + "-" + lang + scale + ".png";
    const std::filesystem::path path = folder / file;
    // A failed save fails the test but does not stop it, and the path is returned all the same.
    EXPECT_TRUE(pixmap.save(QString::fromStdString(path.string()), "PNG")) << path;
    return path.string();
}

void saveScreenshotsInEveryLook(KitTestEnvironment& kit, QWidget& widget, const std::string& name,
                                const std::string& state, const std::function<void()>& settle) {
    for (const auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            // Neither this call nor the language switch lays anything out here, so `settle` must
            // bring the widget up to date before the shot is taken.
            QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
            kit.language.set(lang);
            settle();
            saveScreenshot(widget, name, state, appearance, lang);
        }
    }
    QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
    kit.language.set("en");
    settle();
}

// Unlike grab(), which has the widget paint itself, this reads the window's pixels, so anything
// lying over the widget is in the picture. RGB32 gives images one format without alpha, which
// keeps comparisons to colour.
QImage onScreen(QWidget& widget) {
    const QPoint origin = widget.mapTo(widget.window(), QPoint(0, 0));
    return widget.window()
        ->screen()
        ->grabWindow(widget.window()->winId(), origin.x(), origin.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void turnWheel(QWidget& widget, int notches) {
    const QPointF middle = QRectF(widget.rect()).center();
    // One notch is 120 units, so -2 notches send a vertical delta of -240. The pixel delta is left
    // empty, as for a plain wheel.
    QWheelEvent wheel(middle, widget.mapToGlobal(middle), QPoint(),
                      QPoint(0, QWheelEvent::DefaultDeltasPerStep * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Only a wheel from the window system travels on to the parents: marked as one and handed
    // to the application as it would be (sendEvent would take the mark off).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(&widget, &wheel);
    QApplication::processEvents();
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    // Each turn handles events for about 20 ms at most, so a steady stream of them cannot keep the
    // condition from being looked at again.
    return eventually(
        condition, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); }, deadline);
}

}  // namespace quillmar::testing
