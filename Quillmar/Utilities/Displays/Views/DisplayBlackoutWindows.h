#pragma once

#include <QObject>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolQtScreens.h"

namespace quillmar::utilities::views {

// Watches input outside the app, where the session allows it.
class GlobalInputMonitor {
public:
    virtual ~GlobalInputMonitor() = default;
};
// Starts a global monitor for the mask, or gives the language-pack key of the reason none can
// be had.
using GlobalInputMonitorFactory = std::function<std::unique_ptr<GlobalInputMonitor>(
    std::uint32_t mask, std::function<void()> input, std::string& reason)>;

// One black cover: borderless, opaque, above everything on its screen; a click anywhere on it
// releases it. The pointer is left as it is. A notice, when there is one, is written small near
// its bottom edge: the covers hide everything else the app could say it on.
class BlackoutCover final : public QWidget {
public:
    BlackoutCover(QScreen& screen, std::function<void()> clicked);

    void setNotice(const QString& notice);
    const QString& notice() const { return notice_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> clicked_;
    QString notice_;
};

// The blackout's windows and input monitors on Qt: the local monitor filters the app's own
// events; the global one comes from the factory the composition hands in (none on Wayland, and
// then the covers still end on a key or click inside the app, and say so in the user's
// language while they are up).
class DisplayBlackoutWindows final : public QObject, public displays::BlackoutSurface {
public:
    DisplayBlackoutWindows(DisplayToolQtScreens& screens, const uikit::KitEnvironment& environment,
                           GlobalInputMonitorFactory globalMonitors = {});
    ~DisplayBlackoutWindows() override;

    std::vector<displays::DisplayToolScreen> screens() override { return screens_.screens(); }
    void showCover(std::uint32_t displayID, std::function<void()> clicked) override;
    void removeCover(std::uint32_t displayID) override;
    bool installLocalMonitor(std::uint32_t mask, LocalHandler handler) override;
    std::optional<std::string> installGlobalMonitor(std::uint32_t mask, GlobalHandler handler) override;
    void removeLocalMonitor() override;
    void removeGlobalMonitor() override;

    BlackoutCover* cover(std::uint32_t displayID) const;

    // The event type of the blackout's masks that a Qt event stands for; nothing for others.
    static std::optional<displays::BlackoutInputEvent> inputEvent(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DisplayToolQtScreens& screens_;
    const uikit::KitEnvironment& environment_;
    GlobalInputMonitorFactory globalMonitors_;
    std::map<std::uint32_t, std::unique_ptr<BlackoutCover>> covers_;
    std::optional<std::uint32_t> localMask_;
    LocalHandler localHandler_;
    std::unique_ptr<GlobalInputMonitor> globalMonitor_;
    // The key of why input outside the app goes unheard, while the covers are up.
    std::optional<std::string> noticeKey_;
};

// The language-pack key of the reason given when the session offers no way to watch input
// outside the app.
std::string globalInputUnavailableReason();

}  // namespace quillmar::utilities::views
