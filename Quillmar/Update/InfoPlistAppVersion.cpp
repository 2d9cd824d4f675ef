/*
 * Reads an app bundle's version keys from its property list and fills in defaults for those it
 * lacks. installedAppVersion() builds on keys(), which keeps "absent" distinct from a stated "0"
 * for callers who need the difference.
 */
#include "Quillmar/Update/InfoPlistAppVersion.h"

#include "platform/core/AtomicFile.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::settings {
namespace {

// An app's Info.plist is a few kilobytes.
constexpr std::size_t kMaximumBytes = 1024 * 1024;

}  // namespace

InfoPlistAppVersion::InfoPlistAppVersion(std::filesystem::path infoPlist) : infoPlist_(std::move(infoPlist)) {}

InfoPlistAppVersion InfoPlistAppVersion::ofBundle(const std::filesystem::path& bundle) {
    return InfoPlistAppVersion(bundle / "Contents" / "Info.plist");
}

InfoPlistAppVersion::Keys InfoPlistAppVersion::keys() const {
    Keys keys;
    auto read = platform::readFileLimited(infoPlist_, kMaximumBytes);
    if (!read.ok()) return keys;
    auto plist = platform::PropertyList::parse(*read.data);
    if (!plist || !plist->is_object()) return keys;
    // Each key is judged by itself: a string "2.1" here beside a numeric CFBundleVersion still
    // gives version "2.1", with build "0".
    if (auto found = plist->find("CFBundleShortVersionString"); found != plist->end() && found->is_string())
        keys.shortVersion = found->get<std::string>();
    if (auto found = plist->find("CFBundleVersion"); found != plist->end() && found->is_string())
        keys.bundleVersion = found->get<std::string>();
    return keys;
}

InstalledAppVersion InfoPlistAppVersion::installedAppVersion() const {
    const Keys read = keys();
    InstalledAppVersion installed;
    // An absent key leaves the struct's default in place; an empty string counts as present and is
    // passed on.
    if (read.shortVersion) installed.version = *read.shortVersion;
    if (read.bundleVersion) installed.build = *read.bundleVersion;
    return installed;
}

}  // namespace quillmar::settings
