/*
 * Stores each secret as a small JSON file, named by a digest, in one folder. Reading, writing and
 * removing check the folder's owner before they touch an item, and only writing creates the folder
 * or narrows its mode. A folder or item that does not exist is no error: read() returns its
 * default result and remove() succeeds. Other trouble is reported as a failure with a text.
 */
#include "platform/security/KeychainSecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {
namespace {

// Checked before an item is read, so an oversized file is never loaded into memory.
constexpr std::size_t kMaxItemBytes = 1024 * 1024;

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The caller passes errno as a value, so nothing done while the text is put together can change
// which error is named.
std::string systemError(const std::string& what, const std::filesystem::path& path, int number) {
    return what + " " + path.string() + ": " + std::strerror(number);
}

// The folder must be ours and nobody else's. Opening it without following a link and
// checking through the handle means a link or another account's folder is never used.
bool checkFolder(const std::filesystem::path& folder, bool tighten, std::string* error) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(error, systemError("cannot open keychain folder", folder, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(error, systemError("cannot inspect keychain folder", folder, errno));
    // Compared with the effective user, the one whose rights the file calls use.
    if (info.st_uid != ::geteuid()) {
        return fail(error, "keychain folder belongs to another account: " + folder.string());
    }
    // A folder left with a wider mode is closed again before the next item goes in; reading
    // does not need that, as every item file is 0600 itself.
    if (tighten && (info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return fail(error, systemError("cannot restrict keychain folder", folder, errno));
    }
    return true;
}

bool prepareFolder(const std::filesystem::path& folder, std::string* error) {
    if (auto result = createDirectories(folder.parent_path(), 0755); !result) return fail(error, result.error);
    // An existing entry is accepted here because checkFolder() then decides whether it is a real
    // folder of this account. It also sets the mode to exactly 0700, whatever the umask or an
    // earlier creation left.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(error, systemError("cannot create keychain folder", folder, errno));
    }
    return checkFolder(folder, true, error);
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(const HostRoot& root) : folder_(root.resolve(kFolder)) {}

// The wrapper type marks a finished path, which is used as it is and not resolved against a root.
KeychainSecretStore::KeychainSecretStore(Folder folder) : folder_(std::move(folder.path)) {}

KeychainSecretStore KeychainSecretStore::userKeychain(const HostRoot& root) {
    // kUserFolder has no leading slash; joining an absolute path would replace the home folder
    // instead of extending it.
    return KeychainSecretStore(Folder{root.home() / kUserFolder});
}

std::filesystem::path KeychainSecretStore::itemPath(const std::string& service, const std::string& account) const {
    // The length prefix keeps ("ab", "c") and ("a", "bc") apart.
    std::string key = std::to_string(service.size()) + ":" + service + account;
    // For ("ab", "c") the digest is taken over "2:abc", for ("a", "bc") over "1:abc", so the two
    // get different files.
    return folder_ / (Sha256::hexOf(key) + ".item");
}

SecretStore::ReadResult KeychainSecretStore::read(const std::string& service, const std::string& account) const {
    ReadResult result;
    struct stat folderInfo {};
    // lstat does not follow links, so a dangling link is not mistaken for a missing folder;
    // checkFolder() refuses it.
    if (::lstat(folder_.c_str(), &folderInfo) != 0 && errno == ENOENT) return result;
    if (!checkFolder(folder_, false, &result.error)) {
        result.status = Status::failed;
        return result;
    }
    std::filesystem::path path = itemPath(service, account);
    // A link in the item's place makes the open fail, and a FIFO cannot block it; the fstat check
    // below then refuses whatever is not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return result;
        result.status = Status::failed;
        result.error = systemError("cannot open keychain item", path, errno);
        return result;
    }
    struct stat info {};
    // The negative case is ruled out before the cast, which would turn it into a huge unsigned
    // number.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxItemBytes) {
        result.status = Status::failed;
        result.error = "keychain item is not a readable file: " + path.string();
        return result;
    }
    const std::string text = readDescriptor(fd.get(), static_cast<std::size_t>(info.st_size));

    // Set in advance, so each early return below reports a failure; only the last lines turn it
    // into ok.
    result.status = Status::failed;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        result.error = "keychain item is damaged: " + path.string();
        return result;
    }
    auto field = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* storedService = field("service");
    const std::string* storedAccount = field("account");
    const std::string* secret = field("secret");
    // The file name shows only a digest, so the names stored inside are what ties the secret to
    // this request.
    if (!storedService || !storedAccount || !secret || *storedService != service || *storedAccount != account) {
        result.error = "keychain item does not hold the item asked for: " + path.string();
        return result;
    }
    // write() refuses empty values, so an empty one here did not come from it.
    if (secret->empty()) {
        result.error = "keychain item is empty: " + path.string();
        return result;
    }
    result.status = Status::ok;
    result.value = *secret;
    return result;
}

bool KeychainSecretStore::write(const std::string& service, const std::string& account, const std::string& value,
                                std::string* error) {
    if (value.empty()) return fail(error, "empty secret");
    std::string content;
    try {
        nlohmann::ordered_json json;
        json["service"] = service;
        json["account"] = account;
        json["secret"] = value;
        // dump() throws on text that is not valid UTF-8. The content is built before the folder is
        // prepared, so such input leaves the disk untouched.
        content = json.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        // The library's message quotes the offending bytes, which may be part of the secret.
        return fail(error, "secret, service or account is not valid UTF-8 text");
    }
    if (!prepareFolder(folder_, error)) return false;
    FileWriteOptions options;
    // Only the owner may read the item, even if the folder's mode is widened later.
    options.mode = 0600;
    // prepareFolder() has just made the folder with its narrow mode.
    options.createParentDirectories = false;
    if (auto result = writeFileAtomically(itemPath(service, account), content, options); !result) {
        return fail(error, result.error);
    }
    return true;
}

bool KeychainSecretStore::remove(const std::string& service, const std::string& account, std::string* error) {
    struct stat folderInfo {};
    if (::lstat(folder_.c_str(), &folderInfo) != 0 && errno == ENOENT) return true;
    if (!checkFolder(folder_, false, error)) return false;
    std::filesystem::path path = itemPath(service, account);
    // unlink removes a link itself and not its target. An item that is already gone counts as
    // removed, so a repeated call succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(error, systemError("cannot remove keychain item", path, errno));
    }
    return true;
}

}  // namespace quillmar::platform
