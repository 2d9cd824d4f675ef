/*
 * Reports Qt's screens as online displays and answers the virtual display and mirroring calls with
 * fixed refusals. Each listing walks the current screens, turns their sizes from points into
 * pixels, and looks up an identifier by connector name. The connector map is the only state kept
 * between calls, and it has no lock, so calls must stay on one thread.
 */
#include "platform/display/QtScreenDisplays.h"

#include <QGuiApplication>
#include <QScreen>
#include <cctype>

namespace quillmar::platform {
namespace {

// Rounds to the nearest pixel, as a fractional ratio rarely gives a whole number: 1463 points at
// 1.75 is 2560.25, which becomes 2560. Zero or negative sizes give 0.
std::uint32_t pixels(int points, qreal ratio) {
    return points <= 0 ? 0u : static_cast<std::uint32_t>(points * ratio + 0.5);
}

// Serial text that is not a plain decimal number becomes 0, the value that DisplayI2C::busesFor
// takes as matching any serial.
std::uint32_t number(const QString& text) {
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    return ok ? value : 0u;
}

}  // namespace

bool QtScreenDisplays::isBuiltInConnector(std::string_view connector) {
    constexpr std::string_view kPanels[] = {"edp", "lvds", "dsi"};
    std::string lower;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char c : connector) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view panel : kPanels) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: "eDP-1" matches, "HDMI-eDP" does not.
        if (lower.rfind(panel, 0) == 0) return true;
    }
    return false;
}

std::uint32_t QtScreenDisplays::vendorNumber(std::string_view manufacturer) {
    if (manufacturer.size() != 3) return 0;
    std::uint32_t value = 0;
    for (char c : manufacturer) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper < 'A' || upper > 'Z') return 0;
        // Packs five bits per letter with A as 1: "DEL" is 4, 5, 12, giving 4 * 1024 + 5 * 32 + 12
        // = 4268, or 0x10AC.
        value = (value << 5) | static_cast<std::uint32_t>(upper - 'A' + 1);
    }
    return value;
}

DisplayID QtScreenDisplays::idFor(const std::string& connector) {
    const auto found = ids_.find(connector);
    if (found != ids_.end()) return found->second;
    // Numbers start at 1, and entries are not removed, so a number is not reused and a monitor
    // plugged back into the same connector gets its old one.
    const auto id = static_cast<DisplayID>(ids_.size() + 1);
    ids_[connector] = id;
    return id;
}

std::optional<std::vector<OnlineDisplay>> QtScreenDisplays::onlineDisplays() {
    // Screens exist only under a QGuiApplication; with no application, or a console one, the list
    // cannot be had.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    std::vector<OnlineDisplay> displays;
    for (QScreen* screen : QGuiApplication::screens()) {
        const std::string connector = screen->name().toStdString();
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        // The pixel counts are scaled by the device ratio while the frame stays in points. The
        // active flag keeps its default of true.
        displays.push_back({.id = idFor(connector),
                            .builtIn = isBuiltInConnector(connector),
                            .vendor = vendorNumber(screen->manufacturer().toStdString()),
                            .model = 0,
                            .serial = number(screen->serialNumber()),
                            .pixelsWide = pixels(geometry.width(), ratio),
                            .pixelsHigh = pixels(geometry.height(), ratio),
                            .screenName = connector,
                            .frame = {.x = static_cast<double>(geometry.x()),
                                      .y = static_cast<double>(geometry.y()),
                                      .width = static_cast<double>(geometry.width()),
                                      .height = static_cast<double>(geometry.height())}});
    }
    return displays;
}

DisplayMode QtScreenDisplays::mainDisplayPixelSize() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    // There may be no primary screen, for instance with every monitor unplugged; the result is
    // then 0 × 0.
    if (screen == nullptr) return {};
    const QRect geometry = screen->geometry();
    return {.width = pixels(geometry.width(), screen->devicePixelRatio()),
            .height = pixels(geometry.height(), screen->devicePixelRatio()),
            .refreshRate = screen->refreshRate()};
}

std::unique_ptr<VirtualDisplay> QtScreenDisplays::createVirtualDisplay(const VirtualDisplayDescriptor&) {
    return nullptr;
}

std::optional<std::string> QtScreenDisplays::virtualDisplayUnavailableReason() {
    return "virtual displays cannot be made in this desktop session";
}

Displays::MirroringChange QtScreenDisplays::disableMirroring() {
    // The default result has began false and no error: no configuration was started, so none
    // failed to complete.
    return {};
}

}  // namespace quillmar::platform
