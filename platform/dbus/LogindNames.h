#pragma once

#include <QString>

// The names under which systemd-logind answers on the system bus, for every backend that asks it.
namespace quillmar::platform::logind {

inline const QString kService = QStringLiteral("org.freedesktop.login1");
inline const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace quillmar::platform::logind
