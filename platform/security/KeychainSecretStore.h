#pragma once

#include <filesystem>
#include <string>

#include "platform/core/HostRoot.h"
#include "platform/security/SecretStore.h"

namespace quillmar::platform {

// The system keychain of the daemon, and a user's own keychain for the app: one file per item
// in a folder only its owner may enter. Files are named after a digest of service and account, so no name a caller
// passes can point a file outside the folder, and each file repeats its service and account
// so that a read can tell it holds the item asked for.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr const char* kFolder = "/Library/Application Support/Quillmar/Keychain";

    // Where a user's keychain lives, below that user's home folder.
    static constexpr const char* kUserFolder = "Library/Keychains/Quillmar";

    explicit KeychainSecretStore(const HostRoot& root = HostRoot::fromEnvironment());
    // The keychain of the user whose home folder the root names ("~" below it): the app's
    // secrets, readable by that user alone.
    static KeychainSecretStore userKeychain(const HostRoot& root);

    const std::filesystem::path& folder() const { return folder_; }
    // Where the item of this service and account is kept.
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

    ReadResult read(const std::string& service, const std::string& account) const override;
    // An empty secret is refused, as the keychain refuses one.
    bool write(const std::string& service, const std::string& account, const std::string& value,
               std::string* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, std::string* error = nullptr) override;

private:
    struct Folder {
        std::filesystem::path path;
    };
    explicit KeychainSecretStore(Folder folder);

    std::filesystem::path folder_;
};

}  // namespace quillmar::platform
