/*
 * Tracks the file manager's focus and selection through accessibility callbacks, and adjusts a
 * typed rename when it would collide with another entry. While focus is outside the rename field,
 * the single selected item is remembered; once the field takes focus, that item's folder is listed
 * on the scan queue and the names come back on the main queue. prepareCommit must run while the
 * field still has focus and after that listing has arrived, otherwise it leaves the typed text
 * alone. A generation counter ties each listing to the edit that requested it.
 */
#include "Quillmar/Utilities/Conveniences/UtilityFinderRenameController.h"

#include <algorithm>
#include <cctype>

#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::conveniences {

namespace {

// Focus counts as an inline rename only when the element's identifier equals this text exactly.
constexpr std::string_view kRenameFieldIdentifier = "ShrinkToFit Text Field";
constexpr const char* kFeature = "finder-auto-rename";

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

FinderRenameWatcherError::FinderRenameWatcherError(Kind kind)
    : UtilityError("UtilityInputRuntimeError", static_cast<long>(kind),
                   kind == Kind::accessibilityPermissionRequired ? "Accessibility permission is required."
                                                                 : "The accessibility operation failed."),
      kind_(kind) {}

UtilityFinderRenameController::UtilityFinderRenameController(FinderAccessibility& accessibility,
                                                             platform::DispatchQueue& mainQueue,
                                                             platform::DispatchQueue& scanQueue,
                                                             UtilityActivityLog& activity, VolumeFacts volumeFacts)
    : accessibility_(accessibility),
      mainQueue_(mainQueue),
      scanQueue_(scanQueue),
      activity_(activity),
      volumeFacts_(std::move(volumeFacts)),
      alive_(std::make_shared<UtilityFinderRenameController*>(this)) {}

UtilityFinderRenameController::~UtilityFinderRenameController() {
    stop();
}

// Restarts from a clean state, so calling it twice does not leave two launch observers. A file
// manager that is not running is no error: attach returns quietly and the launch observer attaches
// later.
void UtilityFinderRenameController::start() {
    stop();
    if (!accessibility_.isTrusted()) {
        throw FinderRenameWatcherError(FinderRenameWatcherError::Kind::accessibilityPermissionRequired);
    }
    attach();
    std::weak_ptr<UtilityFinderRenameController*> weak = alive_;
    launchToken_ = accessibility_.observeFinderLaunch([weak] {
        const auto alive = weak.lock();
        if (!alive) return;
        try {
            (*alive)->attach();
        } catch (const FinderRenameWatcherError&) {
            // A relaunch that cannot be observed waits for the next one.
        }
    });
}

// Leaving the editor bumps the generation, so a listing still on its way is dropped when it
// reaches the main queue. Repeated calls are harmless because the observer flag and the launch
// token are checked before removal.
void UtilityFinderRenameController::stop() {
    leaveEditor();
    selectedURL_.reset();
    detachObserver();
    app_ = 0;
    selectionElement_ = 0;
    if (launchToken_) {
        accessibility_.removeLaunchObserver(*launchToken_);
        launchToken_.reset();
    }
}

void UtilityFinderRenameController::detachObserver() {
    if (observing_) accessibility_.removeObserver();
    observing_ = false;
}

// Drops everything learned from the previous process before observing the current one, since its
// elements and selection no longer apply. It ends with refreshFocus because whatever already has
// focus will not announce itself.
void UtilityFinderRenameController::attach() {
    detachObserver();
    selectedURL_.reset();
    leaveEditor();
    const FinderElement app = accessibility_.runningFinder();
    if (app == 0) return;
    app_ = app;
    std::weak_ptr<UtilityFinderRenameController*> weak = alive_;
    if (!accessibility_.createObserver(app, [weak] {
            if (const auto alive = weak.lock()) (*alive)->refreshFocus();
        })) {
        throw FinderRenameWatcherError(FinderRenameWatcherError::Kind::accessibilityOperationFailed);
    }
    observing_ = true;
    if (!accessibility_.registerFocusChanged(app)) {
        stop();
        throw FinderRenameWatcherError(FinderRenameWatcherError::Kind::accessibilityOperationFailed);
    }
    refreshFocus();
}

// Remembers the selection on ordinary focus and starts an edit on rename-field focus. The
// selection must be captured first, because once the field has focus the item is taken from
// selectedURL_. When no focused element can be read, the state stays as it was.
void UtilityFinderRenameController::refreshFocus() {
    if (app_ == 0) return;
    const auto focused = accessibility_.focusedElement(app_);
    if (!focused || *focused == 0) return;
    const auto identifier = accessibility_.identifier(*focused);
    if (identifier && *identifier == kRenameFieldIdentifier) {
        // A repeated notification for the same field must not discard names already listed or
        // start a second scan.
        if (editor_ == *focused) return;
        leaveEditor();
        if (!selectedURL_) return;
        const auto value = accessibility_.value(*focused);
        // The field has to start out showing the remembered item's file name; otherwise it may
        // belong to another item, and its folder would be the wrong one to check.
        if (!value || *value != selectedURL_->filename().string()) return;
        editor_ = *focused;
        scan(*selectedURL_, generation_);
        return;
    }
    leaveEditor();
    // Selection notifications follow the focused element, so the previous registration is released
    // before the new one is made.
    if (observing_ && *focused != selectionElement_) {
        if (selectionElement_ != 0) accessibility_.unregisterSelectionChanged(selectionElement_);
        selectionElement_ = *focused;
        accessibility_.registerSelectionChanged(selectionElement_);
    }
    auto selection = accessibility_.selectedChildren(*focused);
    if (!selection) selection = accessibility_.selectedRows(*focused);
    // Zero or several selected items leave no single source for a rename, so the remembered path
    // is cleared.
    if (selection && selection->size() == 1) {
        selectedURL_ = fileURL(selection->front(), 0);
    } else {
        selectedURL_.reset();
    }
}

// Searches depth first and returns the first absolute path. The element itself is depth 0, and
// children are still visited from depth 2, so elements down to depth 3 are examined.
std::optional<std::filesystem::path> UtilityFinderRenameController::fileURL(FinderElement element, int depth) {
    if (auto url = accessibility_.fileURL(element); url && url->is_absolute()) return url;
    if (depth > 2) return std::nullopt;
    for (const FinderElement child : accessibility_.children(element).value_or(std::vector<FinderElement>{})) {
        if (auto url = fileURL(child, depth + 1)) return url;
    }
    return std::nullopt;
}

// Lists the parent folder off the main queue. A volume that is unknown or not local, or a listing
// that fails, delivers nothing, so names_ stays empty and prepareCommit does not touch the field.
void UtilityFinderRenameController::scan(const std::filesystem::path& item, std::uint64_t generation) {
    std::weak_ptr<UtilityFinderRenameController*> weak = alive_;
    scanQueue_.async([weak, item, generation, facts = volumeFacts_, &mainQueue = mainQueue_] {
        const auto volume = facts(item);
        if (!volume || !volume->isLocal) return;
        ScanResult result;
        try {
            // With case sensitivity unknown, names are compared exactly; with it known to be off,
            // they are stored lowercased, matching the key used in noncollidingName.
            result.caseSensitive = volume->caseSensitive.value_or(true);
            result.isDirectory = volume->isDirectory.value_or(false);
            for (auto& name : FinderFileOperations::entryNames(item.parent_path())) {
                result.names.insert(result.caseSensitive ? std::move(name)
                                                         : shared::UnicodeText::asciiLowercased(name));
            }
        } catch (const std::system_error&) {
            return;
        }
        mainQueue.async([weak, generation, result = std::move(result)]() mutable {
            const auto alive = weak.lock();
            // The edit may have ended or moved to another field during the listing; a differing
            // generation means these names belong to an earlier edit.
            if (!alive || (*alive)->generation_ != generation) return;
            UtilityFinderRenameController& self = **alive;
            self.caseSensitive_ = result.caseSensitive;
            self.isDirectory_ = result.isDirectory;
            self.names_ = std::move(result.names);
        });
    });
}

void UtilityFinderRenameController::prepareCommit() {
    activity_.record(kFeature, "commit-check", "diagnostic",
                     {{"editor", flag(editor_ != 0)},
                      {"source", flag(selectedURL_.has_value())},
                      {"names", flag(names_.has_value())}});
    if (app_ == 0 || editor_ == 0 || !selectedURL_ || !names_) return;
    // Focus is read again because editor_ reflects only the last notification, and the text must
    // not be written into a field the user has left.
    const auto focused = accessibility_.focusedElement(app_);
    if (!focused || *focused != editor_) return;
    const auto typed = accessibility_.value(editor_);
    if (!typed) return;
    const auto replacement =
        noncollidingName(*typed, selectedURL_->filename().string(), *names_, caseSensitive_, isDirectory_);
    if (!replacement) return;
    const int result = accessibility_.setValue(editor_, *replacement);
    activity_.record(kFeature, "prepare", std::to_string(result), {});
}

// Returns a replacement only when the name is acceptable and taken by another entry; an empty
// result means the typed name should stand. `names` must already be lowercased when caseSensitive
// is false.
std::optional<std::string> UtilityFinderRenameController::noncollidingName(const std::string& name,
                                                                           const std::string& original,
                                                                           const std::unordered_set<std::string>& names,
                                                                           bool caseSensitive, bool isDirectory) {
    if (!FinderFileOperations::isAcceptableName(name)) return std::nullopt;
    const auto key = [caseSensitive](const std::string& text) {
        return caseSensitive ? text : shared::UnicodeText::asciiLowercased(text);
    };
    // The listing includes the item itself, so an unchanged name would look taken. Ignoring case,
    // "Notes" to "notes" is likewise left alone.
    if (key(name) == key(original)) return std::nullopt;
    if (!names.contains(key(name))) return std::nullopt;
    std::string extension;
    std::string base = name;
    if (!isDirectory) {
        // The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz". A leading
        // dot starts no extension, so ".profile" becomes ".profile (1)", and a folder "v1.2"
        // becomes "v1.2 (1)".
        const std::filesystem::path path(name);
        extension = path.extension().string();  // with its dot
        if (!extension.empty()) extension.erase(0, 1);
        if (!extension.empty()) base = path.stem().string();
    }
    // The candidates all differ, so among names.size() + 1 of them at least one is free. With
    // "a.txt" and "a (1).txt" taken, the second pass returns "a (2).txt".
    for (std::size_t i = 1; i <= names.size() + 1; ++i) {
        std::string candidate = base + " (" + std::to_string(i) + ")" + (extension.empty() ? "" : "." + extension);
        if (!names.contains(key(candidate))) return candidate;
    }
    return std::nullopt;
}

}  // namespace quillmar::utilities::conveniences
