/*
 * Replaces files whole and cleans up after writers that died, with helpers to read, restrict and
 * set aside files. A write runs through AtomicFileWriter: stage() fills and flushes a temporary
 * beside the target, and commit() then renames it over the target and flushes the folder. The
 * staged_ flag links the two and tells the destructor whether a temporary is left to delete. The
 * sweep functions find leftovers by name alone, so the code that builds those names and the code
 * that parses them must change together.
 */
#include "platform/core/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <random>

#include "platform/core/BlockingCall.h"
#include "platform/core/WriteAll.h"

namespace quillmar::platform {
namespace {

// The caller passes the error number in because a close() between the failed call and this one
// could change errno.
FileResult failure(const std::string& what, const std::filesystem::path& path, int error) {
    return FileResult{what + " " + path.string() + ": " + std::strerror(error), error};
}

// Gives the process id, a dash and twelve hex digits, such as "4821-0a3f9c7be215".
// writerOfTemporary() parses exactly this form.
std::string randomSuffix() {
    // The process id is part of the name: a forked child continues its parent's generator.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix = std::to_string(::getpid()) + "-";
    // The count must stay equal to kRandomDigits, or the sweeps stop recognising the names made
    // here.
    for (int i = 0; i < 12; ++i) suffix += digits[generator() % 16];
    return suffix;
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomDigits = 12;

// For a target "a.json" this is ".a.json.tmp-", to which randomSuffix() is appended.
std::string temporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + std::string(kTemporaryMark);
}

// The writer's process id in a name AtomicFileWriter gave one of `target`'s temporaries.
std::optional<pid_t> writerOfTemporary(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    // Ten digits are enough for the largest 32-bit pid, 2147483647, and the bound also keeps the
    // sum below from overflowing a long long.
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return std::nullopt;
    const std::string_view digits = name.substr(0, dash);
    const std::string_view random = name.substr(dash + 1);
    const auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDecimal(c) || (c >= 'a' && c <= 'f'); };
    if (!std::all_of(digits.begin(), digits.end(), isDecimal) || random.size() != kRandomDigits ||
        !std::all_of(random.begin(), random.end(), isHex))
        return std::nullopt;
    long long pid = 0;
    for (char c : digits) pid = pid * 10 + (c - '0');
    // Zero must not get through: kill() would take it as the caller's whole process group instead
    // of one process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Returns 0 or the errno of the failed step, saved before close() can change it. A rename is a
// change to the folder, so flushing the file alone would not make it last through a crash.
int syncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

// Makes each leading part in turn: "a/b/c" tries "a", "a/b" and "a/b/c". An existing part is
// accepted whatever it is, so the stat at the end is what rejects a plain file in the folder's
// place; it follows links, so a link to a folder passes.
FileResult createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return {};
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST)
            return failure("cannot create folder", current, errno);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failure("cannot inspect folder", path, errno);
    if (!S_ISDIR(info.st_mode)) return failure("not a folder:", path, ENOTDIR);
    return {};
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, FileWriteOptions options)
    : target_(std::move(target)), options_(options) {
    temporary_ = target_.parent_path() / (temporaryPrefix(target_) + randomSuffix());
}

AtomicFileWriter::~AtomicFileWriter() {
    // A successful commit() clears the flag, so this covers a failed stage(), a failed rename and
    // a writer dropped without a commit.
    if (staged_) ::unlink(temporary_.c_str());
}

FileResult AtomicFileWriter::stage(std::string_view data) {
    if (options_.createParentDirectories && !target_.parent_path().empty()) {
        if (auto result = createDirectories(target_.parent_path(), options_.parentDirectoryMode); !result)
            return result;
    }
    // Created with the final mode from the start so the content is never more exposed than asked.
    int fd = -1;
    // Only a name collision is worth another try with a fresh suffix; other errors would come back
    // the same.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_EXCL makes the call fail on an existing name, even a link, so the data cannot land in
        // a file someone else made. The umask may still take bits away here; the fchmod below sets
        // the exact mode.
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options_.mode & 0777);
        if (fd >= 0 || errno != EEXIST) break;
        temporary_ = target_.parent_path() / (temporaryPrefix(target_) + randomSuffix());
    }
    if (fd < 0) return failure("cannot create", temporary_, errno);
    // Set before the first write, so that a failed write or flush also leaves the temporary to the
    // destructor.
    staged_ = true;
    BlockingCall blocking{"fsync", temporary_.native()};
    // The flush has to finish before commit() renames, or a crash could leave the new name on
    // content that never reached the disk.
    if (!writeAll(fd, data) || ::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return failure("cannot write", temporary_, error);
    }
    if (::fchmod(fd, options_.mode) != 0) {
        int error = errno;
        ::close(fd);
        return failure("cannot set mode of", temporary_, error);
    }
    // An id of -1 tells fchown to leave that one alone, so setting only the group keeps the owner.
    if (options_.owner || options_.group) {
        if (::fchown(fd, options_.owner.value_or(static_cast<uid_t>(-1)),
                     options_.group.value_or(static_cast<gid_t>(-1))) != 0) {
            int error = errno;
            ::close(fd);
            return failure("cannot set owner of", temporary_, error);
        }
    }
    // Some file systems report a delayed write error only at close, so a failure here counts as a
    // failed write.
    if (::close(fd) != 0) return failure("cannot close", temporary_, errno);
    return {};
}

// Needs a temporary from stage() and answers EINVAL without one.
FileResult AtomicFileWriter::commit() {
    if (!staged_) return FileResult{"nothing staged for " + target_.string(), EINVAL};
    BlockingCall blocking{"rename and folder fsync", target_.native()};
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failure("cannot replace", target_, errno);
    // Cleared before the folder flush because the temporary name is gone by now. If that flush
    // fails, the caller gets an error although the target already holds the new content.
    staged_ = false;
    // A bare name such as "a.json" has no parent path, so the folder to flush is the current one.
    std::filesystem::path directory = target_.parent_path().empty() ? "." : target_.parent_path();
    if (int error = syncDirectory(directory); error != 0) return failure("cannot flush folder", directory, error);
    return {};
}

FileResult writeFileAtomically(const std::filesystem::path& target, std::string_view data,
                               const FileWriteOptions& options) {
    // One wait, named by the file it is for, however many flushes it takes.
    BlockingCall blocking{"fsync", target.native()};
    AtomicFileWriter writer(target, options);
    // On failure the writer goes out of scope here and its destructor deletes the partial
    // temporary.
    if (auto result = writer.stage(data); !result) return result;
    return writer.commit();
}

namespace {

// Removes the temporaries in `folder` whose names `writerOf` reads a writer's process id from,
// where that writer no longer runs.
template <typename WriterOf>
std::size_t removeStaleTemporariesMatching(const std::filesystem::path& folder, const WriterOf& writerOf) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    // On success the listing owns the descriptor: closedir() closes it, and it stays usable for
    // the calls in the loop until then.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> writer = writerOf(std::string_view(entry->d_name));
        // A writer that still runs (this process among them) may be about to rename it.
        if (!writer || *writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        // Both this check and the unlink go through the open folder descriptor, so they stay in
        // the same folder even if its path is renamed meanwhile.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace

std::size_t removeStaleTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const std::string prefix = temporaryPrefix(target);
    return removeStaleTemporariesMatching(folder,
                                          [&](std::string_view name) { return writerOfTemporary(name, prefix); });
}

std::size_t removeStaleTemporariesIn(const std::filesystem::path& folder) {
    return removeStaleTemporariesMatching(folder, [](std::string_view name) -> std::optional<pid_t> {
        // The random digits hold no mark, so the last one ends the target's own name, which may
        // hold one; "." and at least one character of that name come before it.
        const std::size_t mark = name.rfind(kTemporaryMark);
        if (mark == std::string_view::npos || mark < 2 || !name.starts_with('.')) return std::nullopt;
        // In ".a.json.tmp-4821-0a3f9c7be215" the mark is at 7, so the prefix is the first 12
        // characters, ".a.json.tmp-", and the writer is 4821.
        return writerOfTemporary(name, name.substr(0, mark + kTemporaryMark.size()));
    });
}

FileReadResult readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
    return readFileLimited(path.c_str(), maxBytes);
}

// Sets `missing` only for ENOENT; a file that exists but cannot be opened is reported through
// `error` alone.
FileReadResult readFileLimited(const char* path, std::size_t maxBytes) {
    FileReadResult result;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.error = "cannot open " + std::string(path) + ": " + std::strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = "not a regular file: " + std::string(path);
        ::close(fd);
        return result;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            result.error = "cannot read " + std::string(path) + ": " + std::strerror(errno);
            ::close(fd);
            return result;
        }
        if (got == 0) break;
        // Counts the bytes really read instead of relying on st_size, which can be 0 for files in
        // /proc or go stale while a file grows. A file of exactly maxBytes passes, and the check
        // comes before the append, so the text never exceeds the limit.
        if (data.size() + static_cast<std::size_t>(got) > maxBytes) {
            result.tooLarge = true;
            result.error = "file too large: " + std::string(path);
            ::close(fd);
            return result;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Filled in only after a clean end of file, so a partial read never counts as ok().
    result.data = std::move(data);
    return result;
}

// Reads on from the descriptor's current position and repeats after short reads. An error and an
// early end look the same to the caller: a text shorter than `size`.
std::string readDescriptor(int fd, std::size_t size) {
    std::string text(size, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

FileResult restrictFileMode(const std::filesystem::path& path, mode_t mode, IfMissing ifMissing) {
    const int create = ifMissing == IfMissing::create ? O_CREAT : 0;
    // O_NONBLOCK keeps the open from hanging when a FIFO stands at the path; the regular-file
    // check below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | create, mode);
    if (fd < 0) {
        // With IfMissing::create the same error means the parent folder is missing, which is a
        // failure.
        if (errno == ENOENT && ifMissing == IfMissing::leave) return {};
        return failure("cannot open", path, errno);
    }
    FileResult result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result = failure("cannot inspect", path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        result = failure("not a regular file:", path, EINVAL);
    } else if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        result = failure("cannot set the mode of", path, errno);
    }
    ::close(fd);
    return result;
}

// Renames within the same folder. With the reason "corrupt", "a.json" becomes
// "a.json.corrupt-1700000000", or "a.json.corrupt-1700000000-0" if that name is taken.
std::filesystem::path moveAside(const std::filesystem::path& path, std::string_view reason) {
    std::filesystem::path aside = path;
    aside += "." + std::string(reason) + "-" + std::to_string(std::time(nullptr));
    for (int attempt = 0; std::filesystem::exists(aside) && attempt < 100; ++attempt) {
        aside = path;
        aside += "." + std::string(reason) + "-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(attempt);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) return {};
    return aside;
}

}  // namespace quillmar::platform
