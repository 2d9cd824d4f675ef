#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"

class QDialog;
class QLineEdit;

namespace quillmar::utilities::views {

// The rename service's two alerts: the name prompt (the current name in a field, all of it
// selected; Rename is the default button, Cancel and Escape cancel) and the warning when a
// rename failed. Both run modally over `parent`'s window; texts come translated.
class FinderRenameDialogs final : public conveniences::FinderRenamePrompt {
public:
    // `okTitle` gives the warning's one button its text in the current language.
    FinderRenameDialogs(std::function<std::string()> okTitle, QWidget* parent = nullptr)
        : okTitle_(std::move(okTitle)), parent_(parent) {}

    std::optional<std::string> requestName(const std::string& currentName, const Texts& texts) override;
    void showError(const std::string& title, const std::string& message) override;

    // The alert that is open, for the tests (nothing when none is).
    QDialog* openPrompt() const { return prompt_; }
    QLineEdit* nameField() const { return field_; }
    QDialog* openError() const { return error_; }

private:
    std::function<std::string()> okTitle_;
    QPointer<QWidget> parent_;
    QPointer<QDialog> prompt_;
    QPointer<QLineEdit> field_;
    QPointer<QDialog> error_;
};

}  // namespace quillmar::utilities::views
