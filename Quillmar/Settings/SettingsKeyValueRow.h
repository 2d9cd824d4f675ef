#pragma once

#include <QWidget>
#include <string>

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::settings {

// A label and its value on one row; a long value wraps, its lines aligned to the right.
class SettingsKeyValueRow : public QWidget {
    Q_OBJECT

public:
    SettingsKeyValueRow(const std::string& label, const std::string& value, QWidget* parent = nullptr);

    void setTexts(const std::string& label, const std::string& value);

    uikit::KitLabel* labelText() const { return label_; }
    uikit::KitLabel* valueText() const { return value_; }

private:
    uikit::KitLabel* label_;
    uikit::KitLabel* value_;
};

}  // namespace quillmar::settings
