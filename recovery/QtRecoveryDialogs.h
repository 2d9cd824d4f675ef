#pragma once

#include "recovery/RecoveryDialogs.h"

class QWidget;

namespace quillmar::recovery {

// The dialogs as Qt message boxes over the recovery window; their texts are plain text.
class QtRecoveryDialogs final : public RecoveryDialogs {
public:
    explicit QtRecoveryDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    int confirmDelete() override;
    void showResult(const std::string& title, const std::string& message, bool critical) override;

private:
    QWidget* parent_;
};

}  // namespace quillmar::recovery
