#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/AtomicFile.h"
#include "platform/tools/package/InstallerPackageInfo.h"

namespace quillmar::platform {

// An update package: a tar archive (pax or ustar, optionally gzip-compressed) holding
//   PackageInfo              the package's identity (InstallerPackageInfo)
//   Payload/…                the files to install, by their path below "/"
//   Scripts/preinstall, Scripts/postinstall   optional, run by the installer
// with its detached signature "<package>.qmsig" beside it. Only folders and regular files
// may appear, each once; no links, devices or paths that climb out.
class InstallerPackage {
public:
    static constexpr const char* kPayloadFolder = "Payload";
    static constexpr const char* kScriptsFolder = "Scripts";

    // Expands the package read from `fd` (from its first byte) into `destination`, which
    // must not exist yet and is created with mode 0755.
    static FileResult expand(int fd, const std::filesystem::path& destination);

    // The PackageInfo member of the package read from `fd`.
    static std::optional<InstallerPackageInfo> readInfo(int fd, std::string* error = nullptr);

    // Writes a package (gzip-compressed pax) from a payload folder and, when given, a scripts
    // folder; the archive replaces `output` atomically. Owners are not recorded.
    static FileResult write(const std::filesystem::path& output, const InstallerPackageInfo& info,
                            const std::filesystem::path& payloadRoot,
                            const std::optional<std::filesystem::path>& scriptsRoot = std::nullopt);
};

}  // namespace quillmar::platform
