#pragma once

#include <memory>

#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/filemanager/FileManagerAccessibility.h"
#include "platform/filemanager/SimulatedFileManager.h"

namespace quillmar::platform {

// No Linux file manager lets another program follow its selection, its rename field or its
// windows. On a real desktop these answer as a file manager whose accessibility cannot be
// reached: the trust question has nothing to grant, and the observer cannot be made.
class UnavailableFinderAccessibility final : public FinderAccessibility {
public:
    bool isTrusted() const override { return true; }
    FinderElement runningFinder() override { return SimulatedFileManager::applicationElement; }
    bool createObserver(FinderElement, std::function<void()>) override { return false; }
    void removeObserver() override {}
    bool registerFocusChanged(FinderElement) override { return false; }
    bool registerSelectionChanged(FinderElement) override { return false; }
    void unregisterSelectionChanged(FinderElement) override {}
    int observeFinderLaunch(std::function<void()>) override { return 0; }
    void removeLaunchObserver(int) override {}
    std::optional<FinderElement> focusedElement(FinderElement) override { return std::nullopt; }
    std::optional<std::string> identifier(FinderElement) override { return std::nullopt; }
    std::optional<std::string> value(FinderElement) override { return std::nullopt; }
    int setValue(FinderElement, const std::string&) override { return finder_ax::apiDisabled; }
    std::optional<std::vector<FinderElement>> selectedChildren(FinderElement) override { return std::nullopt; }
    std::optional<std::vector<FinderElement>> selectedRows(FinderElement) override { return std::nullopt; }
    std::optional<std::filesystem::path> fileURL(FinderElement) override { return std::nullopt; }
    std::optional<std::vector<FinderElement>> children(FinderElement) override { return std::nullopt; }
};

class UnavailableFinderWindowAccessibility final : public FinderWindowAccessibility {
public:
    bool isTrusted() const override { return true; }
    std::optional<int> runningFinder() override { return 0; }
    int observeLaunches(std::function<void(int)>, std::function<void()>) override { return 0; }
    void removeLaunchObserver(int) override {}
    int createObserver(int, std::function<void(Element, const std::string&)>) override {
        return finder_ax::apiDisabled;
    }
    void removeObserver() override {}
    int registerNotification(Element, const std::string&) override { return finder_ax::apiDisabled; }
    std::optional<std::vector<Element>> windows() override { return std::nullopt; }
    std::optional<Element> focusedWindow() override { return std::nullopt; }
    std::optional<std::string> subrole(Element) override { return std::nullopt; }
    std::optional<bool> minimized(Element) override { return std::nullopt; }
    std::optional<bool> fullScreen(Element) override { return std::nullopt; }
    std::optional<FinderWindowSize> size(Element) override { return std::nullopt; }
    int isSizeSettable(Element, bool&) override { return finder_ax::apiDisabled; }
    int setSize(Element, FinderWindowSize) override { return finder_ax::apiDisabled; }
};

class UnavailableFinderWindowSurface final : public FinderWindowSurface {
public:
    bool reachable() override { return false; }
    std::optional<bool> pathBarVisible() override { return std::nullopt; }
    std::optional<int> pressPathBarMenuItem() override { return std::nullopt; }
    bool preferenceOnly() const override { return true; }
};

// The file manager's three surfaces. `simulation` is set only below a private host root, where
// the demo's file manager runs with one window; the surfaces live as long as this record.
struct FileManagerBackends {
    std::unique_ptr<SimulatedFileManager> simulation;
    std::unique_ptr<FinderAccessibility> ownAccessibility;
    std::unique_ptr<FinderWindowAccessibility> ownWindowAccessibility;
    std::unique_ptr<FinderWindowSurface> ownWindowSurface;
    FinderAccessibility* accessibility = nullptr;
    FinderWindowAccessibility* windowAccessibility = nullptr;
    FinderWindowSurface* windowSurface = nullptr;
};

// At the host root "/" the unavailable surfaces; below a private root the simulation, whose
// notifications arrive on `mainQueue`.
FileManagerBackends makeFileManagerBackends(const HostRoot& root, DispatchQueue& mainQueue);

}  // namespace quillmar::platform
