/*
 * Answers what the desktop session offers: the user's languages, the opening of links, and whether
 * input can be reached. The constructor settles the input answer once from the environment; away
 * from the host root "/" it stays empty.
 */
#include "Quillmar/Shell/QtDesktopServices.h"

#include <QDesktopServices>
#include <QLocale>
#include <QString>
#include <QUrl>

namespace quillmar::shell {

QtDesktopServices::QtDesktopServices(const platform::HostRoot& root, const platform::ProcessEnvironment& environment) {
    if (root.root() != "/") return;
    const auto display = environment.value("DISPLAY");
    LinuxInput input;
    // Wayland is tested first because such a session often sets DISPLAY too, for X programs.
    if (environment.value("WAYLAND_DISPLAY") || environment.value("XDG_SESSION_TYPE") == "wayland")
        input.unavailableKey = kWaylandKey;
    else if (!display || display->empty())
        input.unavailableKey = kNoDisplayKey;
    linuxInput_ = input;
}

std::vector<std::string> QtDesktopServices::preferredLanguages() {
    std::vector<std::string> languages;
    for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
    return languages;
}

void QtDesktopServices::openURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // "docs/page" parses as a valid relative URL, so the scheme is checked as well.
    if (!url.isValid() || url.scheme().isEmpty()) return;
    QDesktopServices::openUrl(url);
}

}  // namespace quillmar::shell
