/*
 * Hands URLs to the desktop's default handlers and puts plain text on the clipboard.
 */
#include "Quillmar/Settings/QtSettingsDesktop.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace quillmar::settings {

bool QtSettingsDesktop::openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Text without a scheme, such as "help", can parse as a valid relative URL, so the scheme is
    // checked separately.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(parsed);
}

void QtSettingsDesktop::setPasteboardText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace quillmar::settings
