#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

struct FileWriteOptions {
    mode_t mode = 0644;
    std::optional<uid_t> owner;  // chown after writing, when set
    std::optional<gid_t> group;
    bool createParentDirectories = true;
    mode_t parentDirectoryMode = 0755;

    // A file only its owner may read or write; a missing folder is made with `parentDirectoryMode`.
    static FileWriteOptions ownerOnly(mode_t parentDirectoryMode = 0755) {
        FileWriteOptions options;
        options.mode = 0600;
        options.parentDirectoryMode = parentDirectoryMode;
        return options;
    }
};

// Result of a file operation: empty error means success.
struct FileResult {
    std::string error;  // human text, including the path and the system's reason
    int errorNumber = 0;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

// Writes a file so that a reader sees either the old or the new content, never a mix:
// the data goes to a temporary file in the same folder, is flushed to disk, renamed over
// the target, and the folder is flushed too. A crash before the rename leaves the old
// file as it was.
class AtomicFileWriter {
public:
    AtomicFileWriter(std::filesystem::path target, FileWriteOptions options = {});
    ~AtomicFileWriter();  // removes an uncommitted temporary file

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Writes and flushes the data to the temporary file.
    FileResult stage(std::string_view data);
    // Renames the staged file over the target, flushes the folder, then sets mode and owner.
    FileResult commit();

    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    std::filesystem::path target_;
    FileWriteOptions options_;
    std::filesystem::path temporary_;
    bool staged_ = false;
};

FileResult writeFileAtomically(const std::filesystem::path& target, std::string_view data,
                               const FileWriteOptions& options = {});

// Removes what writers of `target` that were killed before their rename left beside it: only
// regular files of this user in the target's own folder, named as AtomicFileWriter names its
// temporaries, whose writing process no longer runs. Nothing is followed through a link: a
// link in the folder's place is not entered, a link with such a name is left alone. Answers
// how many were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& target);
// The same for every file in `folder`: whatever writers killed before their rename left there,
// whichever file they were writing. For a start-up that sweeps each folder its writers use, so a
// file whose name is not known in advance (one per item, per package) leaves nothing behind.
std::size_t removeStaleTemporariesIn(const std::filesystem::path& folder);

struct FileReadResult {
    std::optional<std::string> data;  // absent when the read failed
    bool missing = false;             // the file does not exist (not an error for most callers)
    bool tooLarge = false;
    std::string error;
    bool ok() const { return data.has_value(); }
};

// Reads a whole file, refusing files larger than `maxBytes`.
FileReadResult readFileLimited(const std::filesystem::path& path, std::size_t maxBytes = 16 * 1024 * 1024);
// The same for a path already in text: spares a caller that reads many small files (the process
// table) the parse of each into a path.
FileReadResult readFileLimited(const char* path, std::size_t maxBytes);

// Reads up to `size` bytes from an open descriptor, stopping early at its end or at an error:
// for a regular file whose size the caller has just checked with fstat.
std::string readDescriptor(int fd, std::size_t size);

// Creates the folder and its parents with `mode` for those it creates.
FileResult createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

enum class IfMissing { create, leave };

// Gives the file at `path` exactly `mode`, never following a link there. A missing file is
// created empty with that mode, or left missing. For files another library opens by path
// afterwards, so they never exist with wider permissions than asked for.
FileResult restrictFileMode(const std::filesystem::path& path, mode_t mode, IfMissing ifMissing);

// Moves an unreadable file aside (to "<name>.corrupt-<unix time>") so it is kept, not
// overwritten; returns the new path, or an empty path when the move failed.
std::filesystem::path moveAside(const std::filesystem::path& path, std::string_view reason = "corrupt");

}  // namespace quillmar::platform
