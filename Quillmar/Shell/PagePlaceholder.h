#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::shell {

// The page shown for a feature whose view is not part of this build: its title and one plain
// sentence saying so, nothing more.
class PagePlaceholder : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kMessageKey = "shell.page.not_in_build";

    PagePlaceholder(std::string titleKey, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    QString title() const;
    QString message() const;

private:
    void retranslate();

    std::string titleKey_;
    const uikit::KitEnvironment& kit_;
    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* message_ = nullptr;
    base::Subscription language_;
};

}  // namespace quillmar::shell
