/*
 * Copies one item to a destination, recursing through folders. copyItem examines the source with
 * lstat, so a link is seen as itself, and sends folders, links and regular files down separate
 * paths; other kinds are refused. The helpers report failure by throwing CopyError, which run
 * turns into a message and status 1. The first failure ends the run, and what was copied before it
 * stays in place.
 */
#include "platform/tools/DittoTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillmar::platform {
namespace {

struct CopyError {
    std::string text;
};

// Reads errno, so it must be reached before another call can change it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw CopyError{what + " " + path.string() + ": " + std::strerror(errno)};
}

// The owner goes first because changing it can clear the set-id bits, which chmod then puts back.
// A link gets no chmod, as that call would follow it to its target.
void applyAttributes(const std::filesystem::path& to, const struct stat& info) {
    if (::lchown(to.c_str(), info.st_uid, info.st_gid) != 0) fail("cannot set the owner of", to);
    if (!S_ISLNK(info.st_mode) && ::chmod(to.c_str(), info.st_mode & 07777) != 0) fail("cannot set the mode of", to);
}

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, const struct stat& info) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) fail("cannot open", from);
    ::unlink(to.c_str());
    // The old destination was unlinked, so other hard links to it keep their content. O_EXCL fails
    // if something has taken the name since, and 0600 keeps the copy private until applyAttributes
    // sets the real mode.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        fail("cannot create", to);
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // A write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got && ok;) {
            ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            ok = wrote > 0;
            done += wrote > 0 ? wrote : 0;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) fail("cannot copy", from);
    applyAttributes(to, info);
}

void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) fail("cannot read", from);
    if (S_ISDIR(info.st_mode)) {
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) != 0) {
            // The source's mode may forbid writing, so the folder starts as 0700 and gets its own
            // mode only after its children are in.
            if (::mkdir(to.c_str(), 0700) != 0) fail("cannot create", to);
        } else if (!S_ISDIR(existing.st_mode)) {
            errno = ENOTDIR;
            fail("cannot merge into", to);
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(from, error))
            copyItem(entry.path(), to / entry.path().filename());
        if (error) throw CopyError{"cannot list " + from.string() + ": " + error.message()};
        applyAttributes(to, info);
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(from, error);
        if (error) throw CopyError{"cannot read link " + from.string()};
        ::unlink(to.c_str());
        if (::symlink(target.c_str(), to.c_str()) != 0) fail("cannot create link", to);
        applyAttributes(to, info);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, info);
    } else {
        throw CopyError{"cannot copy an item of this kind: " + from.string()};
    }
}

}  // namespace

int DittoTool::run(const std::vector<std::string>& arguments, std::ostream& err) {
    if (arguments.size() != 2) {
        err << "usage: ditto <source> <destination>\n";
        return 1;
    }
    try {
        copyItem(arguments[0], arguments[1]);
        return 0;
    } catch (const CopyError& error) {
        err << "ditto: " << error.text << "\n";
        return 1;
    }
}

}  // namespace quillmar::platform
