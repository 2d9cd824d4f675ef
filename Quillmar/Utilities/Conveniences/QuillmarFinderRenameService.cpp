/*
 * Renames one file or folder after asking the user for a name, and never replaces another item on
 * the way. A list from the app goes straight to the question, while a path from outside is first
 * checked on the operation queue; both paths meet in promptAndRename(). Questions, errors and the
 * final reveal belong to the main queue and disk work to the operation queue, with results passed
 * between them by value. The checks and the rename itself are static and use no state of the
 * service, so queued work can finish after the service is gone.
 */
#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <system_error>

#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"
#include "shared/Text/AsciiText.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::conveniences {
namespace {

// Refusals travel as these keys and become text only in tr() on the main queue, so the static
// checks need no translator.
constexpr const char* kNameTooLong = "convenience.finder_rename.name_too_long";
constexpr const char* kNameHasNull = "convenience.finder_rename.name_null";
constexpr const char* kSingleItem = "convenience.finder_rename.single_item";
constexpr const char* kNotAnItem = "convenience.finder_rename.not_an_item";

}  // namespace

// alive_ holds the service's address, and queued work follows it only on the main queue after a
// successful lock. The service must therefore be destroyed on that queue too, or it could go while
// such a block is using it.
QuillmarFinderRenameService::QuillmarFinderRenameService(platform::DispatchQueue& operationQueue,
                                                         platform::DispatchQueue& mainQueue, FinderRenamePrompt& prompt,
                                                         FinderReveal& reveal, Translate translate)
    : operationQueue_(operationQueue),
      mainQueue_(mainQueue),
      prompt_(prompt),
      reveal_(reveal),
      translate_(std::move(translate)),
      alive_(std::make_shared<QuillmarFinderRenameService*>(this)) {}

QuillmarFinderRenameService::~QuillmarFinderRenameService() = default;

std::string QuillmarFinderRenameService::tr(const char* key) const {
    return translate_(key);
}

// Nothing returned means the request was taken, not that the item was renamed; later failures are
// shown through the prompt. It asks directly, so it belongs on the main queue.
std::optional<std::string> QuillmarFinderRenameService::renameFinderItems(
    const std::vector<std::optional<std::filesystem::path>>& items) {
    if (items.size() != 1 || !items.front() || items.front()->empty()) {
        return tr(kSingleItem);
    }
    promptAndRename(*items.front());
    return std::nullopt;
}

// Tests the text before the disk, so a malformed path never reaches lstat.
std::optional<const char*> QuillmarFinderRenameService::requestRefusalKey(const std::string& item) {
    // The file manager's action hands over nothing when the selection is not one item.
    if (item.empty()) return kSingleItem;
    const std::filesystem::path path(item);
    // The null character is looked for in the string because c_str() would stop at it and lstat
    // would see a different path. "/home/a/../b" fails as it normalises to "/home/b", and
    // "/home/a/" fails for want of a file name.
    if (item.find('\0') != std::string::npos || item.size() > PATH_MAX || !path.is_absolute() ||
        path.lexically_normal() != path || !path.has_filename() || path == path.root_path())
        return kNotAnItem;
    // The item itself, never what a link at its place points to.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return kNotAnItem;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return kNotAnItem;
    return std::nullopt;
}

void QuillmarFinderRenameService::renameRequestedItem(const std::string& item) {
    std::weak_ptr<QuillmarFinderRenameService*> weak = alive_;
    // The worker captures the queue and a weak pointer rather than this, which may be gone by the
    // time the block runs.
    operationQueue_.async([weak, item, &mainQueue = mainQueue_] {
        const auto refusal = requestRefusalKey(item);
        mainQueue.async([weak, item, refusal] {
            const auto alive = weak.lock();
            if (!alive) return;
            QuillmarFinderRenameService& self = **alive;
            if (refusal) {
                self.prompt_.showError(self.tr("convenience.finder_rename.failed"), self.tr(*refusal));
                return;
            }
            self.promptAndRename(item);
        });
    });
}

// Blank fields, "." and ".." end without a message because refusalKey() has no key for them; a
// name of 300 bytes gets an explanation.
void QuillmarFinderRenameService::promptAndRename(const std::filesystem::path& item) {
    const FinderRenamePrompt::Texts texts{tr("convenience.finder_rename.title"),
                                          tr("convenience.finder_rename.new_name"),
                                          tr("convenience.finder_rename.rename"), tr("common.cancel")};
    const auto typed = prompt_.requestName(item.filename().string(), texts);
    if (!typed) return;
    const auto name = validatedName(*typed);
    if (!name) {
        if (const auto refusal = refusalKey(*typed))
            prompt_.showError(tr("convenience.finder_rename.failed"), tr(*refusal));
        return;
    }
    std::weak_ptr<QuillmarFinderRenameService*> weak = alive_;
    operationQueue_.async([weak, item, name = *name, &mainQueue = mainQueue_] {
        std::optional<std::filesystem::path> renamed;
        std::string failure;
        // A numbered name can outgrow what the file system holds: said in the user's language.
        const char* failureKey = nullptr;
        try {
            renamed = rename(item, name);
        } catch (const std::system_error& error) {
            if (error.code().value() == ENAMETOOLONG) failureKey = kNameTooLong;
            // Rebuilt from the bare error number, so the user sees the system's message without
            // the context what() may add.
            failure = std::make_error_code(static_cast<std::errc>(error.code().value())).message();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // An empty renamed stands for failure. failureKey may cross queues as a pointer because it
        // points at a constant.
        mainQueue.async([weak, renamed, failure, failureKey] {
            const auto alive = weak.lock();
            if (!alive) return;
            QuillmarFinderRenameService& self = **alive;
            if (renamed) {
                self.reveal_.reveal(*renamed);
            } else {
                self.prompt_.showError(self.tr("convenience.finder_rename.failed"),
                                       failureKey ? self.tr(failureKey) : failure);
            }
        });
    });
}

// " report.txt " becomes "report.txt"; the name is judged after trimming, so outer blanks cannot
// cause a refusal.
std::optional<std::string> QuillmarFinderRenameService::validatedName(const std::string& text) {
    std::string name = shared::asciiTrimmed(text);
    if (!FinderFileOperations::isAcceptableName(name)) return std::nullopt;
    return name;
}

// Trims as validatedName() does, so both judge the same name. The length is in bytes: 128 letters
// of two bytes each make 256 and are too long.
std::optional<const char*> QuillmarFinderRenameService::refusalKey(const std::string& text) {
    const std::string name = shared::asciiTrimmed(text);
    if (name.find('\0') != std::string::npos) return kNameHasNull;
    if (name.size() > NAME_MAX) return kNameTooLong;
    return std::nullopt;
}

// "report.txt" with 2 gives "report (2).txt". Only the last extension is kept apart, so
// "archive.tar.gz" with 1 gives "archive.tar (1).gz", and ".profile", which has no extension,
// gives ".profile (1)".
std::filesystem::path QuillmarFinderRenameService::numberedURL(const std::filesystem::path& destination,
                                                               long long suffix) {
    const std::string extension = destination.extension().string();  // with its dot, or empty
    return destination.parent_path() / (destination.stem().string() + " (" + std::to_string(suffix) + ")" + extension);
}

// Tries an in-place change of letter case first, then the exact name, then numbered names. An
// unchanged name returns at once, since moving the item onto itself would count as a collision.
std::filesystem::path QuillmarFinderRenameService::rename(const std::filesystem::path& item, const std::string& name) {
    if (!FinderFileOperations::isAcceptableName(name)) FinderFileOperations::throwErrno(EINVAL, "rename");
    const std::filesystem::path destination = item.parent_path() / name;
    if (destination == item) return item;

    std::error_code ignored;
    // symlink_status looks at the link itself, so a dangling link still occupies the name. A
    // failed look also counts as existing, which only leads on to the closer tests.
    const bool destinationExists =
        std::filesystem::symlink_status(destination, ignored).type() != std::filesystem::file_type::not_found;
    if (destinationExists &&
        shared::UnicodeText::asciiLowercased(destination.string()) ==
            shared::UnicodeText::asciiLowercased(item.string()) &&
        FinderFileOperations::isSameFile(item, destination)) {
        // The same file under a second spelling: a volume that ignores case, unless the folder
        // really holds an entry of that exact name (a hard link on a case-sensitive volume),
        // which is a collision like any other.
        const auto names = FinderFileOperations::entryNames(item.parent_path());
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            atomicCaseRename(item, destination);
            return destination;
        }
    }
    try {
        // The move itself decides whether the name is free; a separate look beforehand could be
        // out of date by the time of the move.
        FinderFileOperations::moveExclusively(item, destination);
        return destination;
    } catch (const std::system_error& error) {
        if (error.code().value() != EEXIST) throw;
    }
    // With "a.txt" and "a (1).txt" taken, suffix 1 meets EEXIST and suffix 2 yields "a (2).txt".
    for (long long suffix = 1;; ++suffix) {
        const auto candidate = numberedURL(destination, suffix);
        try {
            FinderFileOperations::moveExclusively(item, candidate);
            return candidate;
        } catch (const std::system_error& error) {
            // Any other answer (a name grown too long among them) ends the search.
            if (error.code().value() != EEXIST) throw;
        }
    }
}

// A plain rename may replace its target, so this is only for two spellings already shown to be the
// same file.
void QuillmarFinderRenameService::atomicCaseRename(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) FinderFileOperations::throwErrno(error.value(), "rename " + from.string());
    // POSIX lets rename succeed without doing anything when both names lead to the same file, so
    // the folder is listed to confirm the new spelling.
    const auto names = FinderFileOperations::entryNames(to.parent_path());
    if (std::find(names.begin(), names.end(), to.filename().string()) == names.end()) {
        FinderFileOperations::throwErrno(EIO, "rename " + from.string());
    }
}

}  // namespace quillmar::utilities::conveniences
