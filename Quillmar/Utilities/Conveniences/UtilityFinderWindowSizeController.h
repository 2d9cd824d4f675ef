#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::utilities::conveniences {

struct FinderWindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const FinderWindowSize&) const = default;
};

// The file manager's windows as the size memory sees them (simulated on Linux: no file
// manager offers its windows' accessibility). Elements are numbers; 0 is the application.
// Result codes are 0 on success. Everything is called on the main queue.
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

// Gives every new file manager window the size of the window the user last resized.
class UtilityFinderWindowSizeController {
public:
    class Failure : public UtilityError {
    public:
        enum class Kind { accessibility = 1, accessibilityPermissionRequired, readbackMismatch };
        Failure(Kind kind, int code = 0);
        Kind kind() const { return kind_; }
        int accessibilityCode() const { return code_; }

    private:
        Kind kind_;
        int code_;
    };

    static constexpr const char* widthKey = "utilityFinder.windowWidth.v1";
    static constexpr const char* heightKey = "utilityFinder.windowHeight.v1";

    UtilityFinderWindowSizeController(FinderWindowAccessibility& accessibility, platform::DefaultsStore& defaults);
    ~UtilityFinderWindowSizeController();

    std::function<void(const Failure&)> onError;
    bool isRunning() const { return running_; }

    void start();
    void stop();

    static bool isValid(const FinderWindowSize& size);
    static bool needsResize(const FinderWindowSize& current, const FinderWindowSize& remembered);

private:
    using Element = FinderWindowAccessibility::Element;
    struct ObservedWindow {
        Element element;
        std::optional<FinderWindowSize> size;
    };

    void attach(int pid);
    void detach();
    void receive(Element element, const std::string& notification);
    void track(Element element);
    void remember(Element element);
    std::optional<FinderWindowSize> size(Element element);
    FinderWindowSize rememberedSize() const;
    bool standardWindow(Element element);
    bool ordinary(Element element);
    void report(const Failure& failure);

    FinderWindowAccessibility& accessibility_;
    platform::DefaultsStore& defaults_;
    bool running_ = false;
    bool observing_ = false;
    std::vector<ObservedWindow> windows_;
    std::optional<int> launchToken_;
};

}  // namespace quillmar::utilities::conveniences
