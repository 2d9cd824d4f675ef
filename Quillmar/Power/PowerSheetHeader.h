#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::power {

// A power sheet's header: its title over its description, and at the top right a button that
// dismisses the sheet (the sheet gives it its look and text).
struct PowerSheetHeader {
    QHBoxLayout* layout;
    uikit::LookButton* close;

    static PowerSheetHeader make(QDialog& sheet, QWidget* title, QWidget* description) {
        auto* close = new uikit::LookButton;
        close->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(close, &QAbstractButton::clicked, &sheet, [&sheet] { sheet.reject(); });
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(title);
        texts->addWidget(description);
        auto* layout = new QHBoxLayout;
        layout->addLayout(texts, 1);
        layout->addWidget(close, 0, Qt::AlignTop);
        return {layout, close};
    }
};

}  // namespace quillmar::power
