#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// One element of the file manager's accessibility tree; 0 is no element.
using FinderElement = std::uint64_t;

// The file manager's accessibility surface as the rename watcher uses it. No Linux file manager
// offers one, so the app is given the simulation (below a private host root) or one that reports
// that it is unavailable. Everything is called on the main queue.
class FinderAccessibility {
public:
    virtual ~FinderAccessibility() = default;

    virtual bool isTrusted() const = 0;
    // The file manager's application element when it runs, else 0.
    virtual FinderElement runningFinder() = 0;
    // Observes the application's process and calls `changed` on the main queue for every
    // notification registered below; false when no observer can be made.
    virtual bool createObserver(FinderElement application, std::function<void()> changed) = 0;
    virtual void removeObserver() = 0;
    virtual bool registerFocusChanged(FinderElement application) = 0;
    virtual bool registerSelectionChanged(FinderElement element) = 0;
    virtual void unregisterSelectionChanged(FinderElement element) = 0;
    // Calls `launched` on the main queue whenever the file manager starts; returns a token.
    virtual int observeFinderLaunch(std::function<void()> launched) = 0;
    virtual void removeLaunchObserver(int token) = 0;

    virtual std::optional<FinderElement> focusedElement(FinderElement application) = 0;
    virtual std::optional<std::string> identifier(FinderElement element) = 0;
    virtual std::optional<std::string> value(FinderElement element) = 0;
    // The result code of the write, 0 on success.
    virtual int setValue(FinderElement element, const std::string& value) = 0;
    virtual std::optional<std::vector<FinderElement>> selectedChildren(FinderElement element) = 0;
    virtual std::optional<std::vector<FinderElement>> selectedRows(FinderElement element) = 0;
    virtual std::optional<std::filesystem::path> fileURL(FinderElement element) = 0;
    virtual std::optional<std::vector<FinderElement>> children(FinderElement element) = 0;
};

struct FinderWindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const FinderWindowSize&) const = default;
};

// The file manager's windows as the window-size memory sees them. Elements are numbers; 0 is
// the application. Result codes are 0 on success. Everything is called on the main queue.
class FinderWindowAccessibility {
public:
    using Element = std::uint64_t;
    virtual ~FinderWindowAccessibility() = default;

    virtual bool isTrusted() const = 0;
    virtual std::optional<int> runningFinder() = 0;  // its process id
    virtual int observeLaunches(std::function<void(int pid)> launched, std::function<void()> terminated) = 0;
    virtual void removeLaunchObserver(int token) = 0;
    // The observer calls `notify` with the element and the notification's name.
    virtual int createObserver(int pid, std::function<void(Element, const std::string&)> notify) = 0;
    virtual void removeObserver() = 0;
    virtual int registerNotification(Element element, const std::string& name) = 0;

    virtual std::optional<std::vector<Element>> windows() = 0;
    virtual std::optional<Element> focusedWindow() = 0;
    virtual std::optional<std::string> subrole(Element window) = 0;
    virtual std::optional<bool> minimized(Element window) = 0;
    virtual std::optional<bool> fullScreen(Element window) = 0;
    virtual std::optional<FinderWindowSize> size(Element window) = 0;
    // The result code; `settable` is set on success.
    virtual int isSizeSettable(Element window, bool& settable) = 0;
    virtual int setSize(Element window, FinderWindowSize size) = 0;
};

// The file manager's front window as far as its path bar goes.
class FinderWindowSurface {
public:
    virtual ~FinderWindowSurface() = default;
    // False when there is no permission or no running file manager.
    virtual bool reachable() = 0;
    // The main window's path bar, or nothing when there is no main window.
    virtual std::optional<bool> pathBarVisible() = 0;
    // Runs the menu command that toggles the path bar: nothing when the item is missing, else
    // the command's result code.
    virtual std::optional<int> pressPathBarMenuItem() = 0;
    // No window of this file manager can ever be reached from another program (the desktop's
    // file managers): its path bar is changed through its preference alone.
    virtual bool preferenceOnly() const { return false; }
};

// Accessibility result codes the file manager's surfaces answer with.
namespace finder_ax {
inline constexpr int success = 0;
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int notificationAlreadyRegistered = -25209;
inline constexpr int apiDisabled = -25211;
}  // namespace finder_ax

}  // namespace quillmar::platform
