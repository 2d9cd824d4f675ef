#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::utilities::conveniences {

// One element of the file manager's accessibility tree; 0 is no element.
using FinderElement = std::uint64_t;

// The file manager's accessibility surface as the rename watcher uses it. Linux has no such
// surface for a file manager, so the app is given a simulated one (or one that reports that it
// is unavailable). Everything is called on the main queue.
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

// What the rename watcher needs to know of an item and its volume.
struct FinderVolumeFacts {
    bool isLocal = true;
    std::optional<bool> caseSensitive;
    std::optional<bool> isDirectory;
};

// Reads the facts of a real item from its file system: network and user-space file systems
// are not local; FAT, exFAT and NTFS ignore case. Nothing when the item cannot be read.
std::optional<FinderVolumeFacts> readFinderVolumeFacts(const std::filesystem::path& item);

}  // namespace quillmar::utilities::conveniences
