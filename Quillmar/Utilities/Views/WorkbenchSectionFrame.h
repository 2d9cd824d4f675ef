#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DS.h"

class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// The inset surface the workbench's detail sections put their lists and editor cards on: the
// window background with a thin outline and rounded corners.
class WorkbenchSectionFrame : public QWidget {
public:
    explicit WorkbenchSectionFrame(int cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cornerRadius_;
};

// A framed list of a detail section whose rows are separated by thin dividers.
class WorkbenchSectionList {
public:
    WorkbenchSectionList(const char* name, QWidget* parent);

    QWidget* frame() const { return frame_; }
    void add(QWidget* row);
    // An empty list shows nothing at all, not even its frame.
    QWidget* finished();

private:
    WorkbenchSectionFrame* frame_;
    QVBoxLayout* column_ = nullptr;
    int rows_ = 0;
};

// A one-line plain text of a section's list.
uikit::KitLabel* sectionLabel(const std::string& text, QWidget* parent,
                              const uikit::FontToken& font = uikit::DS::body(),
                              const uikit::DynamicColor& color = uikit::DS::textPri());

}  // namespace quillmar::utilities::views
