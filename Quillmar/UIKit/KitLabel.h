#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FontToken.h"
#include "Quillmar/UIKit/TextFit.h"

namespace quillmar::uikit {

// The kit's text: always plain text (never rich text, whatever the daemon, a file or a
// language pack holds), in a font and colour token, wrapped or limited to a number of lines
// (the last one truncated), or on one line that shrinks before it truncates. It asks the
// layout for the height its text needs at the width it gets, and it can tell whether the
// text it shows was cut off, which the screenshot tests check at every scale.
class KitLabel : public QLabel {
    Q_OBJECT

public:
    explicit KitLabel(FontToken font = DS::body(), DynamicColor color = DS::textPri(), TextFit fit = {},
                      QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    void setPlainText(const std::string& text) { setPlainText(QString::fromStdString(text)); }
    void setToken(const FontToken& font);
    void setColor(const DynamicColor& color);
    void setFit(const TextFit& fit);
    // Extra space between lines, in design points.
    void setLineSpacing(double spacing);
    // Caps the width the label asks for, so a long text wraps instead of claiming the row.
    void setPreferredTextWidth(int width);
    // Only the horizontal part is used; lines are placed from the top, or centred vertically
    // with Qt::AlignVCenter.
    void setTextAlignment(Qt::Alignment alignment);

    const FontToken& token() const { return token_; }
    const DynamicColor& color() const { return color_; }
    const TextFit& fit() const { return fit_; }

    // The lines as drawn at the current width.
    QStringList visibleLines() const;
    // Truncated with an ellipsis (which its fit allows).
    bool isElided() const;
    // Shrunk below its full size to fit one line.
    bool isShrunk() const;
    // Its lines need more height than it has: text is cut off.
    bool isClipped() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QStringList lines;
        QFont font;
        qreal lineHeight = 0;
        qreal ascent = 0;
        qreal height = 0;
        bool elided = false;
        double scale = 1;
    };

    // What the layout asks the label: a new text that leaves them all as they were needs only
    // a repaint.
    struct Hints {
        QSize size;
        QSize minimum;
        int heightAtWidth = 0;
        QSizePolicy policy;
        bool operator==(const Hints&) const = default;
    };
    Hints hints() const;

    const Layout& layoutFor(int width) const;
    Layout computeLayout(int width) const;
    qreal naturalWidth() const;
    qreal measureNaturalWidth() const;
    // Forgets the measures when the text changed since they were taken.
    void checkMeasuredText() const;
    void invalidate();

    FontToken token_;
    DynamicColor color_;
    TextFit fit_;
    double lineSpacing_ = 0;
    int preferredTextWidth_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;

    mutable bool cacheValid_ = false;
    mutable int cacheWidth_ = -1;
    mutable QString cacheText_;
    mutable Layout cache_;

    // A page's layout asks each label for its natural width and its height at a width many
    // times while the page is put together and shown; each answer lays the text out anew. They
    // are kept for the text they were taken of, until the label's look changes.
    static constexpr std::size_t kKeptHeights = 4;
    mutable QString measuredText_;
    mutable qreal measuredNaturalWidth_ = -1;
    mutable std::vector<std::pair<int, int>> measuredHeights_;  // inner width, height
};

}  // namespace quillmar::uikit
