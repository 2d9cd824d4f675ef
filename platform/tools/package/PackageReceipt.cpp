/*
 * Turns the record of an installed package into a property list file below the host root and back
 * again. Saving and loading both take the file's place from pathFor, so an identifier refused
 * there can be neither written nor read. Loading reports a failure as an empty optional with an
 * optional message, while saving returns a FileResult.
 */
#include "platform/tools/package/PackageReceipt.h"

#include "platform/plist/PropertyList.h"
#include "platform/security/CodeSignature.h"

namespace quillmar::platform {

std::optional<std::filesystem::path> PackageReceipt::pathFor(const HostRoot& root, const std::string& identifier) {
    // The identifier becomes a file name, so "com.example.app" gives "com.example.app.plist" in
    // the receipts folder. A leading dot is refused on its own account, whatever the identifier
    // rule says of it.
    if (!CodeSignature::isValidIdentifier(identifier) || identifier.starts_with('.')) return std::nullopt;
    return root.resolve(kFolder) / (identifier + ".plist");
}

std::optional<PackageReceipt> PackageReceipt::load(const HostRoot& root, const std::string& identifier,
                                                   std::string* error) {
    auto fail = [&](std::string why) -> std::optional<PackageReceipt> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    auto path = pathFor(root, identifier);
    if (!path) return fail("invalid package identifier");
    auto read = readFileLimited(*path, 1024 * 1024);
    if (!read.data) return fail(read.missing ? "No receipt for '" + identifier + "' found at '/'." : read.error);
    auto plist = PropertyList::parse(*read.data);
    if (!plist || !plist->is_object()) return fail("receipt is not a property list: " + path->string());
    PackageReceipt receipt;
    // Returns false and leaves the target untouched when the key is absent or not a string, so one
    // helper serves both the required keys and the one with a default.
    auto text = [&](const char* key, std::string& into) {
        auto it = plist->find(key);
        if (it == plist->end() || !it->is_string()) return false;
        into = it->get<std::string>();
        return true;
    };
    if (!text("pkgid", receipt.packageIdentifier) || !text("pkg-version", receipt.packageVersion))
        return fail("receipt is incomplete: " + path->string());
    // The result is ignored on purpose: without a usable value the location stays "/", just as a
    // missing or non-integer "install-time" leaves 0.
    text("install-location", receipt.installLocation);
    if (auto it = plist->find("install-time"); it != plist->end() && it->is_number_integer())
        receipt.installTime = it->get<std::int64_t>();
    return receipt;
}

nlohmann::json PackageReceipt::toPropertyList() const {
    return nlohmann::json{{"pkgid", packageIdentifier},
                          {"pkg-version", packageVersion},
                          {"install-location", installLocation},
                          {"install-time", installTime}};
}

FileResult PackageReceipt::save(const HostRoot& root) const {
    auto path = pathFor(root, packageIdentifier);
    if (!path) return FileResult{"invalid package identifier \"" + packageIdentifier + "\"", EINVAL};
    auto xml = PropertyList::xml(toPropertyList());
    if (!xml) return FileResult{"cannot encode receipt", EINVAL};
    FileWriteOptions options;
    options.mode = 0644;
    return writeFileAtomically(*path, *xml, options);
}

}  // namespace quillmar::platform
