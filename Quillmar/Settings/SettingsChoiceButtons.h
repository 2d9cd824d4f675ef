#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace quillmar::uikit {
class LookButton;
}

namespace quillmar::settings {

// A set of choices, one of them selected (white on `DS::blue`, the others `DS::textSec` on the
// interactive surface). As a grid, the cells are at least `minimumCellWidth` wide and as many
// share a row as fit; as a segmented picker, all share one row.
class SettingsChoiceButtons : public QWidget {
    Q_OBJECT

public:
    struct Choice {
        std::string value;
        std::string label;
    };
    struct Style {
        int minimumCellWidth = 112;  // 0: every choice on one row
        int spacing = 8;
        int minimumHeight = 32;
        double fontSize = 12;
        double minimumScale = 0.78;
    };

    SettingsChoiceButtons(Style style, std::function<void(const std::string&)> choose, QWidget* parent = nullptr);

    void setChoices(const std::vector<Choice>& choices, const std::string& selected);
    uikit::LookButton* button(const std::string& value) const;
    const std::vector<uikit::LookButton*>& buttons() const { return buttons_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnsFor(int width) const;
    int rowHeight() const;
    void place();

    Style style_;
    std::function<void(const std::string&)> choose_;
    std::vector<Choice> choices_;
    std::vector<uikit::LookButton*> buttons_;
};

}  // namespace quillmar::settings
