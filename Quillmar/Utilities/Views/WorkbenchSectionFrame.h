#pragma once

#include <QWidget>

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

}  // namespace quillmar::utilities::views
