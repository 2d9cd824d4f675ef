/*
 * Chooses the WindowSystem a session gets from the host root, the session's environment and
 * whether the build has EWMH support. The conditions are tried in order, demo root first and X
 * display last, and the first that matches decides.
 */
#include "platform/windows/SimulatedWindowSystem.h"
#include "platform/windows/WindowSystem.h"
#ifdef QUILLMAR_HAVE_EWMH
#include "platform/windows/EwmhWindowSystem.h"
#endif

namespace quillmar::platform {

namespace {

std::unique_ptr<WindowSystem> demoWindows() {
    auto windows = std::make_unique<SimulatedWindowSystem>();
    windows->addApplication({1, "Text Editor", "org.example.editor", true, false, std::nullopt});
    windows->addApplication({2, "Terminal", "org.example.terminal", true, false, std::nullopt});
    const auto notes = windows->addWindow(1, "Notes.txt");
    windows->addWindow(1, "보고서.txt");
    windows->addWindow(2, "~");
    windows->setFrontmost(1);
    // Set apart from the frontmost application, because setFrontmost does not touch any
    // application's focus.
    windows->setFocusedWindow(1, notes);
    return windows;
}

}  // namespace

std::unique_ptr<WindowSystem> makeWindowSystem(const HostRoot& root, const WindowSession& session) {
    if (root.root() != "/") return demoWindows();
    // Comes before the display test because a Wayland session often sets DISPLAY too, for
    // Xwayland. Without a session type, a Wayland display decides only when DISPLAY is unset:
    // "wayland-0" together with ":0" goes on to X.
    if (session.sessionType == "wayland" || (session.waylandDisplay && !session.display))
        return std::make_unique<UnavailableWindowSystem>(
            "Windows can be listed only in an X session; this is a Wayland session.");
    if (!session.display || session.display->empty())
        return std::make_unique<UnavailableWindowSystem>("There is no X display, so windows cannot be listed.");
#ifdef QUILLMAR_HAVE_EWMH
    return std::make_unique<EwmhWindowSystem>(*session.display);
#else
    return std::make_unique<UnavailableWindowSystem>("This build cannot reach the X window manager.");
#endif
}

}  // namespace quillmar::platform
