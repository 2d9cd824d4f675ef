#pragma once

#include <QWidget>

class QLineEdit;
class QMenu;

namespace quillmar::uikit {
class LookButton;
}

namespace quillmar::fanpage {

class FanPageModel;
class PresetMenuButton;

// The row of preset controls under the curve: the preset menu (built-in presets, then the
// user's own), the name field and the Save, Update and Delete buttons, each enabled as the
// preset bar's rules say. It shows the page's state and forwards the user's choices.
class FanPresetBarView : public QWidget {
    Q_OBJECT

public:
    explicit FanPresetBarView(FanPageModel& model, QWidget* parent = nullptr);

    // Reads the page's state again.
    void refresh();

    PresetMenuButton* menuButton() const { return menuButton_; }
    QLineEdit* nameField() const { return nameField_; }
    uikit::LookButton* saveButton() const { return save_; }
    uikit::LookButton* updateButton() const { return update_; }
    uikit::LookButton* deleteButton() const { return delete_; }
    // The menu as it would open now (rebuilt each time it opens).
    QMenu* buildMenu();

protected:
    void changeEvent(QEvent* event) override;

private:
    void openMenu();
    void styleNameField();

    FanPageModel& model_;
    PresetMenuButton* menuButton_;
    QLineEdit* nameField_;
    uikit::LookButton* save_;
    uikit::LookButton* update_;
    uikit::LookButton* delete_;
};

}  // namespace quillmar::fanpage
