/*
 * Declares the controller that carries one remembered window size from resized file manager
 * windows to new ones. Callers set onError, then call start; stop, also run by the destructor,
 * ends the observation. The accessibility and defaults objects are held by reference and must
 * outlive the controller.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "platform/core/DefaultsStore.h"
#include "platform/filemanager/FileManagerAccessibility.h"

namespace quillmar::utilities::conveniences {

using FinderWindowSize = platform::FinderWindowSize;
using FinderWindowAccessibility = platform::FinderWindowAccessibility;

// Gives every new file manager window the size of the window the user last resized.
class UtilityFinderWindowSizeController {
public:
    class Failure : public UtilityError {
    public:
        enum class Kind { accessibility = 1, accessibilityPermissionRequired, readbackMismatch };
        Failure(Kind kind, int code = 0);
        Kind kind() const { return kind_; }
        // Stays 0 for the permission and readback failures, which are raised without a code.
        int accessibilityCode() const { return code_; }

    private:
        Kind kind_;
        int code_;
    };

    static constexpr const char* widthKey = "utilityFinder.windowWidth.v1";
    static constexpr const char* heightKey = "utilityFinder.windowHeight.v1";

    UtilityFinderWindowSizeController(FinderWindowAccessibility& accessibility, platform::DefaultsStore& defaults);
    ~UtilityFinderWindowSizeController();

    // Receives failures that occur after start has returned, when there is no caller to throw to.
    // It may be left empty.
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
        // The last valid size read, or empty when none could be read; a resize is compared against
        // it.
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
    // True between creating and removing the observer, which may be false while running_ is true,
    // as when the file manager is not open.
    bool observing_ = false;
    std::vector<ObservedWindow> windows_;
    std::optional<int> launchToken_;
};

}  // namespace quillmar::utilities::conveniences
