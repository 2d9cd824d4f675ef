#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/Shell/MainSplitView.h"

namespace quillmar::shell {

// The top of the main window's content: the split view, in the appearance the user chose
// ("appTheme": the app's own light or dark palette, or the desktop's).
class QuillmarRootView : public QWidget {
    Q_OBJECT

public:
    QuillmarRootView(MainSplitView::Environment environment, QWidget* parent = nullptr);

    MainSplitView* mainSplitView() const { return splitView_; }

    // Applies a stored "appTheme" value; a change shows at once.
    void applyAppTheme(const std::string& appTheme);
    const std::string& appTheme() const { return appTheme_; }

private:
    MainSplitView* splitView_ = nullptr;
    std::string appTheme_;
};

}  // namespace quillmar::shell
