/*
 * Reads, checks and writes update packages through libarchive. Both readInfo and expand begin with
 * openReader, which rewinds the descriptor, so one descriptor can serve them in turn. Member names
 * are normalized before they are compared, and expand puts each member through refusal before it
 * writes it to disk. In the other direction, write puts PackageInfo first, then the folder trees,
 * into a temporary file that is renamed at the end. The first failure stops the work and travels
 * back as a FileResult, or from readInfo as an absent value with a reason.
 */
#include "platform/tools/package/InstallerPackage.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

namespace quillmar::platform {
namespace {

// Bounds the text readInfo collects in memory. The size is checked after each chunk of up to 8192
// bytes, so the text passes 65536 bytes by at most one chunk before it is refused.
constexpr std::size_t kMaxPackageInfoBytes = 64 * 1024;

// Frees the reader on every return path. The descriptor given to openReader is not closed with it
// and stays the caller's.
struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing an open writer also closes it, but the outcome is lost here; expand and write therefore
// call archive_write_close themselves before they report success.
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

// EINVAL is the number for a package refused for its content; callers with a system error or an
// archive read or write error pass their own.
FileResult failure(std::string message, int number = EINVAL) {
    return FileResult{std::move(message), number};
}

// libarchive returns null when it has recorded no message, and a std::string must not be built
// from null.
std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Opens the archive from the descriptor's first byte; only tar, plain or gzip-compressed.
ReadArchive openReader(int fd, std::string& error) {
    // An earlier read leaves the offset wherever it stopped, so a second pass would otherwise
    // start in the middle. Input that cannot seek, such as a pipe, is refused here.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        error = std::string("cannot rewind package: ") + std::strerror(errno);
        return nullptr;
    }
    // Filters and formats have to be enabled before the archive is opened. Plain tar needs no
    // filter of its own.
    ReadArchive reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        error = "not a package archive: " + archiveError(reader.get());
        return nullptr;
    }
    return reader;
}

// The member's path with "./" prefixes and a trailing "/" removed; empty when the path is
// absolute, climbs out or has empty or "." components.
std::string normalizedMemberPath(std::string_view raw) {
    while (raw.starts_with("./")) raw.remove_prefix(2);
    while (raw.ends_with('/')) raw.remove_suffix(1);
    // A bare "./" has been stripped to nothing by now, so it counts as unusable too: expand
    // refuses such a member and readInfo passes over it.
    if (raw.empty() || raw.starts_with('/')) return {};
    std::size_t start = 0;
    // For "Payload/usr/bin" (15 characters) the parts end at 7, 11 and 15, and start then becomes
    // 16, which ends the loop. In "a//b" the second part is empty, so the whole path is rejected.
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string_view::npos) end = raw.size();
        std::string_view part = raw.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return {};
        start = end + 1;
    }
    return std::string(raw);
}

// The character after the folder name must be a slash: "Payload" and "Payload/usr" are under
// "Payload", "Payloads/usr" is not.
bool isUnder(const std::string& path, std::string_view folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Why a member may not be expanded, or empty when it may.
std::string refusal(archive_entry* entry, const std::string& path) {
    if (path.empty()) return "unsafe member path";
    // libarchive keeps a hard link as a property beside the file type, so the type check below
    // cannot be relied on to catch one.
    if (archive_entry_hardlink(entry)) return "links are not allowed";
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return "only folders and regular files are allowed";
    // The name must match exactly, so "PackageInfo/x" falls through to the last line and is
    // refused as unexpected.
    if (path == InstallerPackageInfo::kMemberName) return type == AE_IFREG ? "" : "PackageInfo must be a file";
    if (isUnder(path, InstallerPackage::kPayloadFolder) || isUnder(path, InstallerPackage::kScriptsFolder)) return "";
    return "unexpected member";
}

// Moves one member's content after both headers have been handled. Each block carries its own
// offset, so gaps in a sparse file keep their place. Any status other than OK or end of data,
// warnings included, ends the copy as a failure.
FileResult copyData(archive* reader, archive* writer) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return failure("cannot read package member: " + archiveError(reader), EIO);
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return failure("cannot write package member: " + archiveError(writer), EIO);
    }
}

// Reads the whole file into memory because the tar header states the size before the data; taking
// the size from the bytes read keeps the two in agreement.
FileResult addFile(archive* writer, const std::filesystem::path& source, const std::string& name, mode_t mode) {
    std::ifstream in(source, std::ios::binary);
    // A failed stream need not have set errno, so EIO stands in for zero.
    if (!in) return failure("cannot read " + source.string(), errno ? errno : EIO);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // Drops write permission for group and others as well as the set-id and sticky bits: 0664
    // becomes 0644 and 04755 becomes 0755.
    archive_entry_set_perm(entry.get(), mode & 0755);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK ||
        archive_write_data(writer, data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
        return failure("cannot add " + name + ": " + archiveError(writer), EIO);
    return {};
}

// Adds a member from text already in memory, with a fixed mode because there is no source file to
// take one from.
FileResult addText(archive* writer, const std::string& name, const std::string& text) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK ||
        archive_write_data(writer, text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
        return failure("cannot add " + name + ": " + archiveError(writer), EIO);
    return {};
}

FileResult addFolder(archive* writer, const std::string& name) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    // The trailing slash is the tar convention for folders; normalizedMemberPath takes it off
    // again on reading.
    archive_entry_set_pathname(entry.get(), (name + "/").c_str());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        return failure("cannot add " + name + ": " + archiveError(writer), EIO);
    return {};
}

// Adds the prefix folder itself first, so it is in the package even when root is empty, and then
// everything below root.
FileResult addTree(archive* writer, const std::filesystem::path& root, const std::string& prefix) {
    if (auto result = addFolder(writer, prefix); !result) return result;
    std::error_code error;
    std::vector<std::filesystem::path> items;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        items.push_back(it->path());
    if (error) return failure("cannot list " + root.string() + ": " + error.message(), error.value());
    // Sorting makes the member order independent of the order the file system lists entries in,
    // and still puts each folder before its contents, since "a" sorts before "a/b".
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        // With root "/build/root" and prefix "Payload", "/build/root/usr/bin/x" is stored as
        // "Payload/usr/bin/x".
        const std::string name = prefix + "/" + item.lexically_relative(root).generic_string();
        struct stat info {};
        // lstat looks at a link itself rather than its target, so links end up in the refusal
        // below instead of being packaged as the file they point to.
        if (::lstat(item.c_str(), &info) != 0) return failure("cannot read " + item.string(), errno);
        FileResult result;
        if (S_ISDIR(info.st_mode))
            result = addFolder(writer, name);
        else if (S_ISREG(info.st_mode))
            result = addFile(writer, item, name, info.st_mode);
        else
            result = failure("only folders and regular files can be packaged: " + item.string());
        if (!result) return result;
    }
    return {};
}

}  // namespace

// Checks and writes member by member, so a failure can leave a partly filled destination behind.
// Removing it is the caller's task; InstallerTool keeps it inside a WorkFolder that is deleted on
// the way out.
FileResult InstallerPackage::expand(int fd, const std::filesystem::path& destination) {
    std::string error;
    ReadArchive reader = openReader(fd, error);
    if (!reader) return failure(error);
    // Private while it fills, so nobody can plant a link inside it meanwhile; member paths are
    // checked above (no links, nothing absolute, nothing climbing out), so the expansion stays
    // inside it.
    if (::mkdir(destination.c_str(), 0700) != 0)
        return failure("cannot create " + destination.string() + ": " + std::strerror(errno), errno);

    WriteArchive writer(archive_write_disk_new());
    // With this option the modes set below are applied as they are, without the umask. Ownership
    // is not among the options, so what is expanded belongs to the user running this.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM);
    // Holds normalized paths, so "./Payload/a" and "Payload/a" count as the same member.
    std::set<std::string> seen;
    bool sawInfo = false;
    for (;;) {
        // The entry belongs to the reader and is valid only until the next header is read.
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return failure("damaged package: " + archiveError(reader.get()), EIO);
        const std::string path =
            normalizedMemberPath(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        if (std::string why = refusal(entry, path); !why.empty())
            return failure("package member \"" +
                           std::string(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "") +
                           "\" refused: " + why);
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        // A folder may be named again (it is implied by the files below it); a file only once.
        if (!seen.insert(path).second && !folder) return failure("package member \"" + path + "\" appears twice");
        sawInfo = sawInfo || path == InstallerPackageInfo::kMemberName;
        // The path is known to be relative here; joining an absolute one would discard destination
        // altogether.
        archive_entry_set_pathname(entry, (destination / path).c_str());
        // Folders get 0755 whatever the package says, so the owner can create the files below
        // them. Files lose the same bits as in addFile.
        archive_entry_set_perm(entry, folder ? 0755 : (archive_entry_perm(entry) & 0755));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return failure("cannot expand " + path + ": " + archiveError(writer.get()), EIO);
        if (!folder) {
            if (auto result = copyData(reader.get(), writer.get()); !result) return result;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return failure("cannot expand " + path + ": " + archiveError(writer.get()), EIO);
    }
    // Closing carries out work libarchive may have put off, such as folder permissions, so errors
    // can still appear here.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return failure("cannot finish expansion: " + archiveError(writer.get()), EIO);
    // Can be decided only after the last member, because PackageInfo may stand anywhere in the
    // archive.
    if (!sawInfo) return failure("package has no PackageInfo");
    if (::chmod(destination.c_str(), 0755) != 0)
        return failure("cannot open up " + destination.string() + ": " + std::strerror(errno), errno);
    return {};
}

// Stops at the first PackageInfo and does not judge the other members; forbidden or repeated ones
// come to light only in expand.
std::optional<InstallerPackageInfo> InstallerPackage::readInfo(int fd, std::string* error) {
    std::string reason;
    ReadArchive reader = openReader(fd, reason);
    auto fail = [&](std::string why) -> std::optional<InstallerPackageInfo> {
        // The caller may pass no error string, in which case the reason is dropped.
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (!reader) return fail(reason);
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return fail("package has no PackageInfo");
        if (status != ARCHIVE_OK) return fail("damaged package: " + archiveError(reader.get()));
        const char* raw = archive_entry_pathname(entry);
        // Moving on without reading the data is fine, since the next header call skips what is
        // left of this member.
        if (normalizedMemberPath(raw ? raw : "") != InstallerPackageInfo::kMemberName) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) return fail("PackageInfo must be a file");
        std::string text;
        char buffer[8192];
        for (;;) {
            la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (got < 0) return fail("damaged package: " + archiveError(reader.get()));
            if (got == 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > kMaxPackageInfoBytes) return fail("PackageInfo too large");
        }
        auto info = InstallerPackageInfo::parse(text);
        if (!info) return fail("PackageInfo is not a valid record");
        return info;
    }
}

FileResult InstallerPackage::write(const std::filesystem::path& output, const InstallerPackageInfo& info,
                                   const std::filesystem::path& payloadRoot,
                                   const std::optional<std::filesystem::path>& scriptsRoot) {
    // Lies beside output so that the final rename stays within one file system, where it replaces
    // the old file in one step.
    const std::filesystem::path temporary = output.string() + ".writing";
    WriteArchive writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), temporary.c_str()) != ARCHIVE_OK)
        return failure("cannot create " + temporary.string() + ": " + archiveError(writer.get()), EIO);
    // PackageInfo goes first so that readInfo finds it without reading through the payload. Each
    // later step runs only if those before it succeeded.
    FileResult result = addText(writer.get(), std::string(InstallerPackageInfo::kMemberName), info.toJson());
    if (result) result = addTree(writer.get(), payloadRoot, kPayloadFolder);
    if (result && scriptsRoot) result = addTree(writer.get(), *scriptsRoot, kScriptsFolder);
    // Closing writes the end of the archive and the rest of the compressed data, so it has to
    // succeed before the file takes its final name.
    if (result && archive_write_close(writer.get()) != ARCHIVE_OK)
        result = failure("cannot finish " + temporary.string() + ": " + archiveError(writer.get()), EIO);
    std::error_code error;
    if (result) {
        std::filesystem::rename(temporary, output, error);
        if (error) result = failure("cannot move package into place: " + error.message(), error.value());
    }
    // Only the temporary file is removed and the outcome is ignored, so result keeps the original
    // failure.
    if (!result) std::filesystem::remove(temporary, error);
    return result;
}

}  // namespace quillmar::platform
