#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::settings {

// A card's header: the tinted icon tile beside the title and a subtitle that wraps and is never
// cut off.
class SettingsCardHeader : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::string icon;  // a symbol name
        std::string title;
        std::string subtitle;
        uikit::DynamicColor tint;
    };

    explicit SettingsCardHeader(QWidget* parent = nullptr);
    explicit SettingsCardHeader(Fields fields, QWidget* parent = nullptr);

    void setFields(const Fields& fields);
    const Fields& fields() const { return fields_; }

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }

private:
    class IconTile;

    Fields fields_;
    IconTile* tile_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
};

}  // namespace quillmar::settings
