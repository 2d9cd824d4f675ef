#pragma once

#include <QObject>
#include <QPalette>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/DispatchQueue.h"
#include "recovery/RecoveryDialogs.h"
#include "recovery/RecoveryResult.h"
#include "recovery/RecoveryRunner.h"
#include "recovery/RecoveryWindowModel.h"

class QAction;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::recovery {

class RecoveryActionButton;
class RecoveryWindow;

// The recovery application: its one window with the three actions, the busy state that keeps
// them from overlapping, the delete confirmation, the result dialog and the quit guard.
class QuillmarRecoveryApp : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 460;

    struct Environment {
        RecoveryRunner& runner;
        RecoveryDialogs& dialogs;
        platform::DispatchQueue& mainQueue;
        // Ends the event loop.
        std::function<void()> quit;
    };

    // The kit's own palette for the desktop's: dark where the desktop is dark, light otherwise.
    static QPalette paletteFor(const QPalette& desktop);

    explicit QuillmarRecoveryApp(Environment environment);
    ~QuillmarRecoveryApp() override;

    void applicationDidFinishLaunching();
    // Whether quitting may go ahead now.
    bool applicationShouldTerminate() const;
    // Shows the window again (building it when there is none).
    bool applicationShouldHandleReopen();
    // The quit item (Ctrl+Q): quits unless an action that must not be cut off runs; a
    // reinstall under way is cancelled first.
    void terminate();

    void restoreQuillmar();
    void reinstallQuillmar();
    void confirmDelete();

    RecoveryWindow* window() const { return window_.get(); }
    const RecoveryWindowModel& model() const { return model_; }
    RecoveryActionButton* button(RecoveryAction action) const;
    // The line that says what runs while an action is busy.
    uikit::KitLabel* progressLabel() const { return progressText_; }
    QAction* quitAction() const { return quitAction_; }

private:
    void buildWindow();
    RecoveryActionButton* makeButton(const RecoveryWindowModel::ActionText& text);
    void setBusy(std::optional<RecoveryAction> action);
    void deleteQuillmar(bool removeSettings);
    void showResult(const std::string& title, const std::string& message);
    RecoveryRunner::Completion completionFor(RecoveryAction action);

    Environment env_;
    RecoveryWindowModel model_;
    std::unique_ptr<RecoveryWindow> window_;
    std::array<RecoveryActionButton*, 3> buttons_{};
    uikit::KitLabel* subtitle_ = nullptr;
    QWidget* progress_ = nullptr;  // the spinner and what runs, in the subtitle's place while busy
    uikit::KitLabel* progressText_ = nullptr;
    QAction* quitAction_ = nullptr;
};

}  // namespace quillmar::recovery
