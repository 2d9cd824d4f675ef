#pragma once

#include <QWidget>

#include "Quillmar/Dashboard/CompactRuntimePillContent.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

// A rounded pill of the runtime panel: a coloured dot, a caption and a value, outlined in
// the dot's colour.
class CompactRuntimePill : public QWidget {
    Q_OBJECT

public:
    explicit CompactRuntimePill(QWidget* parent = nullptr);

    void setContent(const CompactRuntimePillContent& content);
    const CompactRuntimePillContent& content() const { return content_; }
    uikit::KitLabel* captionLabel() const { return caption_; }
    uikit::KitLabel* valueLabel() const { return value_; }
    // As wide as its caption and value need (up to a cap for an unusually long value): a row of
    // pills wraps rather than cut them.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CompactRuntimePillContent content_;
    QWidget* dot_;
    uikit::KitLabel* caption_;
    uikit::KitLabel* value_;
};

}  // namespace quillmar::dashboard
