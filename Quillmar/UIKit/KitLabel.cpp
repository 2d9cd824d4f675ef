#include "Quillmar/UIKit/KitLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

// Disabled text is drawn at this opacity, as the platform dims disabled controls.
constexpr qreal kDisabledOpacity = 0.5;
// A wrapping label never asks for less width than this many line heights.
constexpr qreal kMinimumWrapWidthInLines = 6;
// A one-line text that shrinks steps down by this fraction of its size at a time.
constexpr double kShrinkStep = 0.02;

QStringList paragraphs(const QString& text, bool oneLine) {
    if (oneLine) {
        QString joined = text;
        joined.replace(QChar('\n'), QChar(' '));
        return {joined};
    }
    return text.split(QChar('\n'));
}

struct WrappedLine {
    QString text;
    int paragraph = 0;
    int start = 0;
};

std::vector<WrappedLine> wrap(const QStringList& pieces, const QFont& font, qreal width, bool oneLine) {
    std::vector<WrappedLine> lines;
    for (int index = 0; index < pieces.size(); ++index) {
        const QString& piece = pieces[index];
        if (piece.isEmpty()) {
            lines.push_back({QString(), index, 0});
            continue;
        }
        QTextLayout layout(piece, font);
        QTextOption option;
        option.setWrapMode(oneLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max<qreal>(width, 1));
            QString text = piece.mid(line.textStart(), line.textLength());
            // A wrapped line keeps its trailing blank in the layout; it is not drawn.
            while (!oneLine && !text.isEmpty() && text.back().isSpace()) text.chop(1);
            lines.push_back({text, index, line.textStart()});
        }
        layout.endLayout();
    }
    return lines;
}

}  // namespace

KitLabel::KitLabel(FontToken font, DynamicColor color, TextFit fit, QWidget* parent)
    : QLabel(parent), token_(font), color_(color), fit_(fit) {
    setTextFormat(Qt::PlainText);
    setFont(KitTheme::font(token_));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(fit_.maxLines != 1);
    setSizePolicy(policy);
}

void KitLabel::setPlainText(const QString& text) {
    if (text == QLabel::text()) return;
    const Hints before = hints();
    {
        // QLabel asks its layout to be redone at every new text, and each layout done asks its
        // parent's to be redone in turn, up to the window: a clock's next second would lay the
        // whole window out again. A hidden widget's geometry is not its parent's concern, so
        // while QLabel takes the text the label passes for one; it asks for the layout itself
        // below, only when the new text needs another size.
        const bool hidden = testAttribute(Qt::WA_WState_Hidden);
        setAttribute(Qt::WA_WState_Hidden, true);
        setText(text);
        setAttribute(Qt::WA_WState_Hidden, hidden);
    }
    cacheValid_ = false;
    if (hints() != before) updateGeometry();
    update();
}

KitLabel::Hints KitLabel::hints() const {
    return {sizeHint(), minimumSizeHint(), hasHeightForWidth() ? heightForWidth(width()) : 0, sizePolicy()};
}

void KitLabel::setToken(const FontToken& font) {
    if (font == token_) return;
    token_ = font;
    setFont(KitTheme::font(token_));
    invalidate();
}

void KitLabel::setColor(const DynamicColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void KitLabel::setFit(const TextFit& fit) {
    if (fit == fit_) return;
    fit_ = fit;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(fit_.maxLines != 1);
    setSizePolicy(policy);
    invalidate();
}

void KitLabel::setLineSpacing(double spacing) {
    lineSpacing_ = spacing;
    invalidate();
}

void KitLabel::setPreferredTextWidth(int width) {
    preferredTextWidth_ = width;
    invalidate();
}

void KitLabel::setTextAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void KitLabel::invalidate() {
    cacheValid_ = false;
    measuredNaturalWidth_ = -1;
    measuredHeights_.clear();
    updateGeometry();
    update();
}

void KitLabel::checkMeasuredText() const {
    if (measuredText_ == text()) return;
    measuredText_ = text();
    measuredNaturalWidth_ = -1;
    measuredHeights_.clear();
}

qreal KitLabel::naturalWidth() const {
    checkMeasuredText();
    if (measuredNaturalWidth_ < 0) measuredNaturalWidth_ = measureNaturalWidth();
    return measuredNaturalWidth_;
}

qreal KitLabel::measureNaturalWidth() const {
    const QFontMetricsF metrics(KitTheme::font(token_));
    qreal widest = 0;
    for (const QString& piece : paragraphs(text(), fit_.maxLines == 1)) {
        widest = std::max(widest, metrics.horizontalAdvance(piece));
    }
    return std::ceil(widest) + 1;
}

KitLabel::Layout KitLabel::computeLayout(int width) const {
    Layout layout;
    const bool oneLine = fit_.maxLines == 1;
    const QFont fullFont = KitTheme::font(token_);
    const QFontMetricsF fullMetrics(fullFont);
    layout.lineHeight = fullMetrics.height();

    layout.scale = 1;
    if (oneLine && fit_.minimumScale < 1) {
        const qreal natural = naturalWidth();
        if (natural > width && natural > 0) {
            layout.scale = std::max(fit_.minimumScale, width / natural);
            // Hinting rounds glyph advances, so a smaller size is not exactly proportionally
            // narrower: step down further while the text still does not fit, as far as allowed.
            const QString line = paragraphs(text(), true).front();
            while (layout.scale > fit_.minimumScale &&
                   QFontMetricsF(KitTheme::font(token_.scaled(layout.scale))).horizontalAdvance(line) > width)
                layout.scale = std::max(fit_.minimumScale, layout.scale - kShrinkStep);
        }
    }
    layout.font = layout.scale < 1 ? KitTheme::font(token_.scaled(layout.scale)) : fullFont;
    const QFontMetricsF metrics(layout.font);
    layout.ascent = metrics.ascent() + (layout.lineHeight - metrics.height()) / 2;

    const QStringList pieces = paragraphs(text(), oneLine);
    const std::vector<WrappedLine> wrapped = wrap(pieces, layout.font, width, oneLine);
    const std::size_t limit = fit_.maxLines > 0 ? static_cast<std::size_t>(fit_.maxLines) : wrapped.size();
    for (std::size_t index = 0; index < std::min(limit, wrapped.size()); ++index) {
        layout.lines << wrapped[index].text;
    }
    if (wrapped.size() > limit && limit > 0) {
        // The last line shown takes the rest of the text, truncated.
        const WrappedLine& last = wrapped[limit - 1];
        QStringList rest{pieces[last.paragraph].mid(last.start)};
        for (int piece = last.paragraph + 1; piece < pieces.size(); ++piece) rest << pieces[piece];
        layout.lines.back() = metrics.elidedText(rest.join(QChar(' ')).simplified(), Qt::ElideRight, width);
        layout.elided = true;
    } else if (oneLine && !layout.lines.isEmpty() && metrics.horizontalAdvance(layout.lines.front()) > width) {
        layout.lines.front() = metrics.elidedText(layout.lines.front(), Qt::ElideRight, width);
        layout.elided = true;
    }
    const int count = std::max<int>(1, static_cast<int>(layout.lines.size()));
    layout.height = std::ceil(count * layout.lineHeight + (count - 1) * lineSpacing_);
    return layout;
}

const KitLabel::Layout& KitLabel::layoutFor(int width) const {
    if (!cacheValid_ || cacheWidth_ != width || cacheText_ != text()) {
        cache_ = computeLayout(width);
        cacheWidth_ = width;
        cacheText_ = text();
        cacheValid_ = true;
    }
    return cache_;
}

QStringList KitLabel::visibleLines() const {
    return layoutFor(contentsRect().width()).lines;
}

bool KitLabel::isElided() const {
    return layoutFor(contentsRect().width()).elided;
}

bool KitLabel::isShrunk() const {
    return layoutFor(contentsRect().width()).scale < 1;
}

bool KitLabel::isClipped() const {
    const Layout& layout = layoutFor(contentsRect().width());
    return layout.height > contentsRect().height() + 0.5;
}

QSize KitLabel::sizeHint() const {
    int width = static_cast<int>(naturalWidth());
    if (preferredTextWidth_ > 0) width = std::min(width, preferredTextWidth_);
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize KitLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int horizontal = margins.left() + margins.right();
    const qreal natural = naturalWidth();
    const QFontMetricsF metrics(KitTheme::font(token_));
    int width = 0;
    if (fit_.maxLines == 1) {
        // Truncation keeps at least a letter and the ellipsis.
        width = static_cast<int>(std::ceil(std::min(natural, metrics.horizontalAdvance(QStringLiteral("W…")))));
    } else {
        width = static_cast<int>(std::ceil(std::min(natural, metrics.height() * kMinimumWrapWidthInLines)));
    }
    // One line high: the height a wrapping text needs comes from heightForWidth at the width
    // it gets, not from the tall column it would be at its narrowest.
    const int height = static_cast<int>(std::ceil(metrics.height()));
    return QSize(width + horizontal, height + margins.top() + margins.bottom());
}

bool KitLabel::hasHeightForWidth() const {
    return fit_.maxLines != 1;
}

int KitLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // One line is one line high whatever it says and however wide it is: a new text (a clock's
    // next second) is not laid out to learn its height.
    if (fit_.maxLines == 1) {
        const int line = static_cast<int>(std::ceil(QFontMetricsF(KitTheme::font(token_)).height()));
        return line + margins.top() + margins.bottom();
    }
    const int inner = std::max(1, width - margins.left() - margins.right());
    checkMeasuredText();
    const auto kept = std::find_if(measuredHeights_.begin(), measuredHeights_.end(),
                                   [inner](const auto& measured) { return measured.first == inner; });
    int height = 0;
    if (kept != measuredHeights_.end()) {
        height = kept->second;
    } else {
        height = static_cast<int>(computeLayout(inner).height);
        if (measuredHeights_.size() == kKeptHeights) measuredHeights_.erase(measuredHeights_.begin());
        measuredHeights_.emplace_back(inner, height);
    }
    return height + margins.top() + margins.bottom();
}

void KitLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    const Layout& layout = layoutFor(area.width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    painter.setFont(layout.font);
    painter.setPen(KitTheme::color(color_, *this));
    const QFontMetricsF metrics(layout.font);

    qreal top = area.top();
    if (alignment_ & Qt::AlignVCenter) top += std::max<qreal>(0, (area.height() - layout.height) / 2);
    for (const QString& line : layout.lines) {
        const qreal lineWidth = metrics.horizontalAdvance(line);
        qreal left = area.left();
        if (alignment_ & Qt::AlignRight) left = area.right() + 1 - lineWidth;
        if (alignment_ & Qt::AlignHCenter) left = area.left() + (area.width() - lineWidth) / 2;
        painter.drawText(QPointF(left, top + layout.ascent), line);
        top += layout.lineHeight + lineSpacing_;
    }
}

}  // namespace quillmar::uikit
