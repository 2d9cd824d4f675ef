#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::conveniences {

// What the rename service shows and asks: the app's views give the real dialogs, tests a
// scripted stand-in. Called on the main queue only.
class FinderRenamePrompt {
public:
    virtual ~FinderRenamePrompt() = default;
    // Brings the app to the front and asks for a new name, showing `currentName` selected.
    // Nothing when the user cancelled. Texts are already translated.
    struct Texts {
        std::string title, newName, rename, cancel;
    };
    virtual std::optional<std::string> requestName(const std::string& currentName, const Texts& texts) = 0;
    virtual void showError(const std::string& title, const std::string& message) = 0;
};

// Selects an item in a file manager window.
class FinderReveal {
public:
    virtual ~FinderReveal() = default;
    virtual void reveal(const std::filesystem::path& item) = 0;
};

// The app's rename service: asks for a new name for the one item the user picked and renames
// it on its own serial queue without ever replacing another item. A taken name gives the item
// the first free numbered variant; a change of letter case on a volume that ignores case
// renames the item in place.
class QuillmarFinderRenameService {
public:
    // Gives a key's text in the user's current interface language (the app passes the language
    // pack's lookup, reading the selected language each time).
    using Translate = std::function<std::string(std::string_view key)>;

    // The queues, prompt and reveal outlive the service.
    QuillmarFinderRenameService(platform::DispatchQueue& operationQueue, platform::DispatchQueue& mainQueue,
                                FinderRenamePrompt& prompt, FinderReveal& reveal, Translate translate);
    ~QuillmarFinderRenameService();

    QuillmarFinderRenameService(const QuillmarFinderRenameService&) = delete;
    QuillmarFinderRenameService& operator=(const QuillmarFinderRenameService&) = delete;

    // The entry point for the items handed over (file paths only; nothing for anything that is
    // not one). Returns the error text for the caller when there is not exactly one item;
    // otherwise asks, renames and reveals, and returns nothing.
    std::optional<std::string> renameFinderItems(const std::vector<std::optional<std::filesystem::path>>& items);

    // The desktop file manager's action: one item it handed the app, by path, which is anyone's
    // text until checked. Only an absolute path in plain form naming an existing file or folder
    // itself (not a link, a device or anything else) is asked about; checked on the operation
    // queue, since looking takes the disk. Anything else shows why nothing was renamed.
    void renameRequestedItem(const std::string& item);

    // Why `item` cannot be renamed as a request from outside, as a key; nothing when it can.
    // Looks at the disk.
    static std::optional<const char*> requestRefusalKey(const std::string& item);

    // The user's text as a name: trimmed of blanks and line breaks at both ends; nothing when
    // what remains is no acceptable name.
    static std::optional<std::string> validatedName(const std::string& text);
    // Why the user's text cannot name a file, as the key of the explanation shown to them: a
    // name the file system cannot hold (a null character, more than 255 bytes). Nothing for a
    // name that is fine, or refused silently (blank, ".", "..", a slash or a colon).
    static std::optional<const char*> refusalKey(const std::string& text);

    // Renames `item` to `name` inside its folder and returns where it now is.
    static std::filesystem::path rename(const std::filesystem::path& item, const std::string& name);

    static std::filesystem::path numberedURL(const std::filesystem::path& destination, long long suffix);

private:
    void promptAndRename(const std::filesystem::path& item);
    std::string tr(const char* key) const;
    static void atomicCaseRename(const std::filesystem::path& from, const std::filesystem::path& to);

    platform::DispatchQueue& operationQueue_;
    platform::DispatchQueue& mainQueue_;
    FinderRenamePrompt& prompt_;
    FinderReveal& reveal_;
    Translate translate_;
    // Work queued on the two queues holds this weakly, so a service gone before its rename
    // finishes shows nothing.
    std::shared_ptr<QuillmarFinderRenameService*> alive_;
};

}  // namespace quillmar::utilities::conveniences
