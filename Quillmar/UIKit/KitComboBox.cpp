#include "Quillmar/UIKit/KitComboBox.h"

#include <QComboBox>
#include <QStyledItemDelegate>

#include "Quillmar/UIKit/FocusedWheel.h"

namespace quillmar::uikit {

void adoptKitBehaviour(QComboBox& box) {
    // A plain item delegate paints with the list's own palette, which follows the window's.
    box.setItemDelegate(new QStyledItemDelegate(&box));
    takeWheelOnlyWhenFocused(box);
}

}  // namespace quillmar::uikit
