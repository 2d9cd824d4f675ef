#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/DispatchQueue.h"
#include "platform/filemanager/FileManagerAccessibility.h"

namespace quillmar::platform {

// An in-memory file manager: whether it runs, its windows (size, minimised, full screen, path
// bar), the items selected in the front window and the inline rename field. The tests and the
// demo script it like a user; the three accessibility faces below read and change it and hear
// its notifications, which arrive on the main queue as a real observer's would. Everything is
// called on the main queue.
class SimulatedFileManager {
public:
    struct Window {
        FinderWindowAccessibility::Element id = 0;
        std::string subrole = "AXStandardWindow";
        FinderWindowSize size{};
        bool minimized = false;
        bool fullScreen = false;
        bool sizeSettable = true;
        bool pathBarVisible = false;
    };

    static constexpr int processID = 4242;
    static constexpr FinderElement applicationElement = 1;
    static constexpr FinderElement renameFieldElement = 2;

    explicit SimulatedFileManager(DispatchQueue& mainQueue);
    ~SimulatedFileManager();

    SimulatedFileManager(const SimulatedFileManager&) = delete;
    SimulatedFileManager& operator=(const SimulatedFileManager&) = delete;

    // What the user and the system do.
    void setTrusted(bool trusted) { trusted_ = trusted; }
    bool trusted() const { return trusted_; }
    void launch();
    void terminate();
    bool running() const { return running_; }
    FinderWindowAccessibility::Element openWindow(FinderWindowSize size, std::string subrole = "AXStandardWindow");
    void closeWindow(FinderWindowAccessibility::Element window);
    // The user drags the window's edge.
    void resizeWindow(FinderWindowAccessibility::Element window, FinderWindowSize size);
    void setMinimized(FinderWindowAccessibility::Element window, bool minimized);
    void setFullScreen(FinderWindowAccessibility::Element window, bool fullScreen);
    void setSizeSettable(FinderWindowAccessibility::Element window, bool settable);
    void focusWindow(FinderWindowAccessibility::Element window);
    // Selects these items in the front window's list.
    void select(std::vector<std::filesystem::path> items);
    // Starts renaming the one selected item: the field takes the focus with the item's name.
    bool beginRename();
    void type(std::string name);
    // Return: the field's text is what the item is to be called; the focus goes back to the list.
    std::optional<std::string> commitRename();
    void cancelRename();
    // The path bar's menu item can be taken away, or made to fail with a code.
    void setPathBarMenu(bool present, int resultCode = finder_ax::success);

    // What the faces read.
    const std::vector<Window>& windows() const { return windows_; }
    const Window* window(FinderWindowAccessibility::Element id) const;
    std::optional<FinderWindowAccessibility::Element> focusedWindow() const;
    std::optional<std::string> renameFieldValue() const;
    const std::vector<std::filesystem::path>& selection() const { return selection_; }

    // The faces the app is handed; they live as long as the simulation.
    FinderAccessibility& accessibility() { return *accessibility_; }
    FinderWindowAccessibility& windowAccessibility() { return *windowAccessibility_; }
    FinderWindowSurface& windowSurface() { return *windowSurface_; }

private:
    class Accessibility;
    class WindowAccessibility;
    class Surface;
    friend class Accessibility;
    friend class WindowAccessibility;
    friend class Surface;

    Window* findWindow(FinderWindowAccessibility::Element id);
    FinderElement listElement() const;
    void focusChanged();
    void selectionChanged();
    void windowNotification(FinderWindowAccessibility::Element element, const std::string& name);
    void post(std::function<void(SimulatedFileManager&)> task);

    DispatchQueue& mainQueue_;
    bool trusted_ = true;
    bool running_ = false;
    std::vector<Window> windows_;
    FinderWindowAccessibility::Element nextWindow_ = 10;
    std::optional<FinderWindowAccessibility::Element> focusedWindow_;
    std::vector<std::filesystem::path> selection_;
    std::optional<std::string> renameField_;
    bool pathBarMenuPresent_ = true;
    int pathBarMenuResult_ = finder_ax::success;

    // The rename watcher's observer.
    std::function<void()> focusObserver_;
    bool focusRegistered_ = false;
    std::set<FinderElement> selectionRegistered_;
    std::map<int, std::function<void()>> finderLaunchObservers_;
    // The window-size memory's observer.
    std::function<void(FinderWindowAccessibility::Element, const std::string&)> windowObserver_;
    std::set<std::pair<FinderWindowAccessibility::Element, std::string>> windowRegistrations_;
    struct LaunchObserver {
        std::function<void(int)> launched;
        std::function<void()> terminated;
    };
    std::map<int, LaunchObserver> windowLaunchObservers_;
    int nextToken_ = 1;

    std::unique_ptr<FinderAccessibility> accessibility_;
    std::unique_ptr<FinderWindowAccessibility> windowAccessibility_;
    std::unique_ptr<FinderWindowSurface> windowSurface_;
    // Notifications on the queue hold this weakly: after the simulation is gone they do nothing.
    std::shared_ptr<SimulatedFileManager*> alive_;
};

}  // namespace quillmar::platform
