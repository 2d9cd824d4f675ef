/*
 * Lists Qt's screens as records for the display tools and finds a screen again from its
 * identifier. Both directions ask the same lookup for the identifier, and no screen pointer is
 * kept between calls.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayToolQtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <utility>

#include "platform/display/QtScreenDisplays.h"

namespace quillmar::utilities::views {

DisplayToolQtScreens::DisplayToolQtScreens(Identify identify) : identify_(std::move(identify)) {}

std::optional<std::uint32_t> DisplayToolQtScreens::idOf(const QScreen& screen) {
    if (identify_) return identify_(screen);
    const auto found = ownIDs_.find(screen.name());
    if (found != ownIDs_.end()) return found->second;
    // Entries are never removed, so the size plus one is always unused: with two names known the
    // next gets 3, and a screen that reconnects under its old name gets its old number back.
    const auto id = static_cast<std::uint32_t>(ownIDs_.size() + 1);
    ownIDs_.emplace(screen.name(), id);
    return id;
}

std::vector<displays::DisplayToolScreen> DisplayToolQtScreens::screens() {
    std::vector<displays::DisplayToolScreen> result;
    for (QScreen* screen : QGuiApplication::screens()) {
        const std::string connector = screen->name().toStdString();
        result.push_back({.id = idOf(*screen),
                          .name = displayName(*screen).toStdString(),
                          .builtIn = platform::QtScreenDisplays::isBuiltInConnector(connector)});
    }
    return result;
}

QString DisplayToolQtScreens::displayName(const QScreen& screen) {
    return screen.model().isEmpty() ? screen.name() : screen.model();
}

QScreen* DisplayToolQtScreens::screen(std::uint32_t displayID) {
    // A screen without an identifier yields an empty optional, which equals no number, so it is
    // passed over.
    for (QScreen* screen : QGuiApplication::screens())
        if (idOf(*screen) == displayID) return screen;
    return nullptr;
}

}  // namespace quillmar::utilities::views
