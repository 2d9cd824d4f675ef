#pragma once

#include <QPixmap>
#include <QWidget>
#include <optional>

namespace quillmar::shell {

// The product's mark: the brand icon shipped among the app's resources
// ("quillmar_icon_nobg.png"), or, without it, the "wind" symbol on an interactive surface.
class QuillmarIcon : public QWidget {
    Q_OBJECT

public:
    explicit QuillmarIcon(QWidget* parent = nullptr);

    // The shipped icon; absent when it is missing or unreadable.
    static std::optional<QPixmap> loadIcon();
    bool showsBrandIcon() const { return icon_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QPixmap> icon_;
};

}  // namespace quillmar::shell
