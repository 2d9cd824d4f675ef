#include "recovery/Core/RecoveryFallbackStaging.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/core/WriteAll.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

using platform::UniqueFd;
using Outcome = std::variant<std::filesystem::path, std::string>;

std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The rights of another user for as long as the object lives: their uid, their groups and no
// others. The helper has one thread, so nothing else runs with them meanwhile.
class ActingAs {
public:
    explicit ActingAs(uid_t user) {
        if (user == ::geteuid()) {
            ok_ = true;
            return;
        }
        const passwd* account = ::getpwuid(user);
        if (!account) return;
        const gid_t group = account->pw_gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(account->pw_name, group, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            if (::getgrouplist(account->pw_name, group, groups.data(), &count) < 0) return;
        }
        groups.resize(static_cast<std::size_t>(count));
        savedGroups_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(static_cast<int>(savedGroups_.size()), savedGroups_.data()) < 0) return;
        savedUser_ = ::geteuid();
        savedGroup_ = ::getegid();
        switched_ = true;
        ok_ = ::setgroups(groups.size(), groups.data()) == 0 && ::setegid(group) == 0 && ::seteuid(user) == 0;
    }
    ~ActingAs() { restore(); }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

    bool ok() const { return ok_; }

    // Root again; false when that failed, and then nothing more may be done.
    bool restore() {
        if (!switched_) return true;
        switched_ = false;
        return ::seteuid(savedUser_) == 0 && ::setegid(savedGroup_) == 0 &&
               ::setgroups(savedGroups_.size(), savedGroups_.data()) == 0;
    }

private:
    bool ok_ = false;
    bool switched_ = false;
    uid_t savedUser_ = 0;
    gid_t savedGroup_ = 0;
    std::vector<gid_t> savedGroups_;
};

// A file of the caller's, opened with only their rights and never through a link, if it is a
// regular file of theirs no larger than `limit`. Whatever the name leads to afterwards, the
// descriptor stays on what was checked.
std::variant<UniqueFd, std::string> openCallersFile(const std::filesystem::path& file, uid_t caller,
                                                    std::uint64_t limit) {
    UniqueFd fd;
    int openError = 0;
    {
        ActingAs user(caller);
        if (!user.ok()) return std::string("cannot take the rights of user " + std::to_string(caller));
        // Non-blocking, so a pipe planted at the name cannot hold the open.
        fd.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        openError = errno;
        if (!user.restore()) std::abort();  // never go on with anyone's rights but our own
    }
    if (!fd) {
        errno = openError;
        return failed("cannot open " + file.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed("cannot read " + file.string());
    if (!S_ISREG(info.st_mode)) return file.string() + " is not a regular file";
    if (info.st_uid != caller) return file.string() + " is not the asking user's";
    if (static_cast<std::uint64_t>(info.st_size) > limit) return file.string() + " is too large";
    return fd;
}

// Makes `name` in the folder `parent` when it is missing and leaves it the owner's with mode
// 0755, changed only through a descriptor opened without following a link.
std::variant<UniqueFd, std::string> ownedFolder(int parent, const std::string& name,
                                                const platform::PrivilegedUser& owner) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return failed("cannot create " + name);
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return failed("cannot open the folder " + name);
    if (::fchown(folder.get(), owner.user, owner.group) != 0 || ::fchmod(folder.get(), 0755) != 0)
        return failed("cannot give the folder " + name + " to its owner");
    return folder;
}

struct Copy {
    bool ok = false;
    std::string digest;  // of what was copied
    std::string reason;  // why it failed

    static Copy failure(std::string reason) { return {false, {}, std::move(reason)}; }
};

// Copies what `from` holds, from its start, into the new file `name` of the folder (the
// owner's, with `mode`), hashing what it copies. The new file is removed again when the copy
// fails.
Copy copyInto(int from, int folder, const std::string& name, mode_t mode, const platform::PrivilegedUser& owner) {
    UniqueFd to(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) return Copy::failure(failed("cannot create " + name));
    platform::Sha256 digest;
    std::array<char, 1 << 16> buffer{};
    bool ok = ::fchown(to.get(), owner.user, owner.group) == 0;
    for (off_t offset = 0; ok;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        ok = platform::writeAll(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
    }
    ok = ok && ::fchmod(to.get(), mode) == 0 && ::fsync(to.get()) == 0;
    if (!ok) {
        Copy failure = Copy::failure(failed("cannot copy into " + name));
        ::unlinkat(folder, name.c_str(), 0);
        return failure;
    }
    return {true, digest.finishHex(), {}};
}

bool isDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<std::filesystem::path> RecoveryFallbackStaging::stagedCopy(std::string_view path,
                                                                         const platform::HostRoot& root, uid_t owner) {
    static const std::regex kStagedName(
        "^Quillmar-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.pkg$");
    const std::filesystem::path given(path);
    if (path.empty() || !given.is_absolute()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(root.resolve(kRecoveryFolder), error);
    if (error) return std::nullopt;
    const std::filesystem::path staged = std::filesystem::canonical(given, error);
    if (error || staged.parent_path() != folder) return std::nullopt;
    const std::string name = staged.filename().string();
    if (!std::regex_match(name, kStagedName) || given.filename() != staged.filename()) return std::nullopt;

    struct stat info {};
    if (::lstat(given.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_uid != owner || (info.st_mode & 07777) != 0644) return std::nullopt;
    return staged;
}

RecoveryFallbackStaging::RecoveryFallbackStaging(Environment environment) : environment_(std::move(environment)) {}

Outcome RecoveryFallbackStaging::stage(const std::filesystem::path& package, std::string_view expectedSHA256,
                                       const CopyCheck& checkCopy) const {
    if (!package.is_absolute()) return std::string("the package path is not absolute");
    if (!isDigest(expectedSHA256)) return std::string("the expected SHA-256 is not 64 hexadecimal digits");
    const std::string expected = shared::UnicodeText::asciiLowercased(expectedSHA256);

    // Both are opened before anything is created, so a refused download leaves the folder as it was.
    auto packageFile = openCallersFile(package, environment_.caller, kMaximumPackageBytes);
    if (auto* reason = std::get_if<std::string>(&packageFile)) return *reason;
    auto signatureFile =
        openCallersFile(platform::CodeSignature::pathFor(package), environment_.caller, kMaximumSignatureBytes);
    if (auto* reason = std::get_if<std::string>(&signatureFile)) return *reason;

    const std::filesystem::path product = environment_.root.resolve(kProductFolder);
    std::error_code error;
    std::filesystem::create_directories(product.parent_path(), error);
    if (error) return "cannot create " + product.parent_path().string() + ": " + error.message();
    UniqueFd productParent(::open(product.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!productParent) return failed("cannot open " + product.parent_path().string());
    auto productFolder = ownedFolder(productParent.get(), product.filename().string(), environment_.owner);
    if (auto* reason = std::get_if<std::string>(&productFolder)) return *reason;
    const std::filesystem::path recovery = environment_.root.resolve(kRecoveryFolder);
    auto recoveryFolder =
        ownedFolder(std::get<UniqueFd>(productFolder).get(), recovery.filename().string(), environment_.owner);
    if (auto* reason = std::get_if<std::string>(&recoveryFolder)) return *reason;
    const int folder = std::get<UniqueFd>(recoveryFolder).get();

    const std::string id = shared::UnicodeText::asciiLowercased(shared::Uuid::random().string());
    const std::string temporary = ".Quillmar-" + id + ".tmp";
    const std::string staged = "Quillmar-" + id + ".pkg";
    const std::string stagedSignature = platform::CodeSignature::pathFor(staged).string();

    const Copy copied = copyInto(std::get<UniqueFd>(packageFile).get(), folder, temporary, 0600, environment_.owner);
    if (!copied.ok) return copied.reason;
    if (copied.digest != expected) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::string("the copy's SHA-256 is not the expected one");
    }
    // The detached signature goes with it, or the copy could not be checked.
    const std::string temporarySignature = platform::CodeSignature::pathFor(temporary).string();
    const Copy signature =
        copyInto(std::get<UniqueFd>(signatureFile).get(), folder, temporarySignature, 0644, environment_.owner);
    if (!signature.ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return signature.reason;
    }
    const auto removeCopy = [&] {
        ::unlinkat(folder, temporary.c_str(), 0);
        ::unlinkat(folder, temporarySignature.c_str(), 0);
        ::unlinkat(folder, stagedSignature.c_str(), 0);
    };
    // Checked where only root can change it, before it takes a name the installer is given.
    if (auto refusal = checkCopy(recovery / temporary, recovery)) {
        removeCopy();
        return *refusal;
    }
    if (::fchmodat(folder, temporary.c_str(), 0644, 0) != 0 ||
        ::renameat(folder, temporarySignature.c_str(), folder, stagedSignature.c_str()) != 0 ||
        ::renameat(folder, temporary.c_str(), folder, staged.c_str()) != 0) {
        const std::string reason = failed("cannot publish " + staged);
        removeCopy();
        return reason;
    }
    ::fsync(folder);
    return recovery / staged;
}

}  // namespace quillmar::recovery
