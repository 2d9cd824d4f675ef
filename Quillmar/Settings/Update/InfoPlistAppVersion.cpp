/*
 * Reads an app's version and build from its Info.plist, afresh on each call. Failures are not
 * reported: what cannot be read stays at its default in the result.
 */
#include "Quillmar/Settings/Update/InfoPlistAppVersion.h"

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

InstalledAppVersion InfoPlistAppVersion::installedAppVersion() const {
    InstalledAppVersion installed;
    auto read = platform::readFileLimited(infoPlist_, kMaximumBytes);
    // A file that cannot be read within the size limit gives the default result, as does one that
    // is not a dictionary.
    if (!read.ok()) return installed;
    auto plist = platform::PropertyList::parse(*read.data);
    if (!plist || !plist->is_object()) return installed;
    // The two keys are taken independently, so a missing or non-string version still lets the
    // build through.
    if (auto found = plist->find("CFBundleShortVersionString"); found != plist->end() && found->is_string())
        installed.version = found->get<std::string>();
    if (auto found = plist->find("CFBundleVersion"); found != plist->end() && found->is_string())
        installed.build = found->get<std::string>();
    return installed;
}

}  // namespace quillmar::settings
