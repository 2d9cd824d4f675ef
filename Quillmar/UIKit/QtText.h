#pragma once

#include <string>

#include <QString>

namespace quillmar::uikit {

// A model's UTF-8 text as Qt holds it.
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A button's title shown as written: an ampersand stays an ampersand rather than marking a
// keyboard shortcut.
inline QString buttonText(const std::string& text) {
    return qt(text).replace(QChar('&'), QStringLiteral("&&"));
}

}  // namespace quillmar::uikit
