#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Conveniences/FinderAccessibility.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::conveniences {

// Why the watcher could not start. The input runtime reports these as its own errors of the
// same names (the composition maps them).
class FinderRenameWatcherError : public UtilityError {
public:
    enum class Kind { accessibilityPermissionRequired = 1, accessibilityOperationFailed = 2 };
    explicit FinderRenameWatcherError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Lets the file manager's inline rename take a name that is already used in the folder: it
// follows the one selected item and the rename field, lists the item's folder in the
// background when the field takes the focus, and just before the Return that commits the
// rename turns the typed name into its first free numbered variant.
class UtilityFinderRenameController {
public:
    using VolumeFacts = std::function<std::optional<FinderVolumeFacts>(const std::filesystem::path&)>;

    // `mainQueue` is the queue every call comes from; `scanQueue` runs the folder listings.
    // All references outlive the controller.
    UtilityFinderRenameController(FinderAccessibility& accessibility, platform::DispatchQueue& mainQueue,
                                  platform::DispatchQueue& scanQueue, UtilityActivityLog& activity,
                                  VolumeFacts volumeFacts = readFinderVolumeFacts);
    ~UtilityFinderRenameController();

    UtilityFinderRenameController(const UtilityFinderRenameController&) = delete;
    UtilityFinderRenameController& operator=(const UtilityFinderRenameController&) = delete;

    void start();
    void stop();
    void prepareCommit();

    static std::optional<std::string> noncollidingName(const std::string& name, const std::string& original,
                                                       const std::unordered_set<std::string>& names, bool caseSensitive,
                                                       bool isDirectory);

private:
    struct ScanResult {
        bool caseSensitive = true;
        bool isDirectory = false;
        std::unordered_set<std::string> names;
    };

    void attach();
    void refreshFocus();
    void detachObserver();
    void newGeneration() { ++generation_; }
    // No rename field is followed any more: a scan under way no longer counts, and the names it
    // read are gone.
    void leaveEditor() {
        newGeneration();
        editor_ = 0;
        names_.reset();
    }
    std::optional<std::filesystem::path> fileURL(FinderElement element, int depth);
    void scan(const std::filesystem::path& item, std::uint64_t generation);

    FinderAccessibility& accessibility_;
    platform::DispatchQueue& mainQueue_;
    platform::DispatchQueue& scanQueue_;
    UtilityActivityLog& activity_;
    VolumeFacts volumeFacts_;

    bool observing_ = false;
    FinderElement app_ = 0;
    FinderElement selectionElement_ = 0;
    std::optional<std::filesystem::path> selectedURL_;
    FinderElement editor_ = 0;
    std::optional<std::unordered_set<std::string>> names_;
    bool caseSensitive_ = true;
    bool isDirectory_ = false;
    std::uint64_t generation_ = 1;
    std::optional<int> launchToken_;
    // Work on the queues holds this weakly: a scan or a callback after the controller is gone
    // does nothing.
    std::shared_ptr<UtilityFinderRenameController*> alive_;
};

}  // namespace quillmar::utilities::conveniences
