#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DynamicColor.h"

class QLayout;

namespace quillmar::utilities::views {

// A display's symbol: the laptop for a built-in panel, a monitor for any other, in a 24 × 20
// frame.
class DisplaySymbol final : public QWidget {
public:
    explicit DisplaySymbol(bool builtIn, QWidget* parent = nullptr);
    const std::string& symbolName() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
};

// An inner tile of a card: the page background in a rounded rectangle.
class RoundedInset final : public QWidget {
public:
    explicit RoundedInset(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Runs `changed` whenever a screen of the desktop comes, goes or changes its place or size,
// for as long as `receiver` lives.
void watchScreenChanges(QObject& receiver, const std::function<void()>& changed);

// Empties a card's list of rows. Each row is hidden at once and deleted later, as the press that
// asked for this may come from one of the row's own buttons.
void clearRows(QLayout& rows);

// The plain bordered button of the display cards; `tint` colours its title.
uikit::ButtonLook displayCardButtonLook(std::string title, uikit::DynamicColor tint);

}  // namespace quillmar::utilities::views
