/*
 * Finds resource files by name below one folder, which main() derives from the running
 * executable's path.
 */
#include "Quillmar/L10n/BundleResources.h"

#include <string>
#include <system_error>

namespace quillmar::l10n {

BundleResources::BundleResources(std::filesystem::path directory) : directory_(std::move(directory)) {}

BundleResources BundleResources::main() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a known executable there are no resources; lookups then find nothing.
    if (error || executable.empty()) return BundleResources({});
    return BundleResources(executable.parent_path() / "Resources");
}

std::optional<std::filesystem::path> BundleResources::url(std::string_view name, std::string_view extension,
                                                          std::string_view subdirectory) const {
    // An empty folder must stop here, or the name would be looked up relative to the working
    // directory.
    if (directory_.empty() || name.empty()) return std::nullopt;
    std::filesystem::path file = directory_;
    if (!subdirectory.empty()) file /= std::filesystem::path(subdirectory);
    // Name "pack", extension "json" and subdirectory "L10n" give L10n/pack.json below the folder.
    std::string fileName(name);
    if (!extension.empty()) fileName.append(".").append(extension);
    file /= fileName;
    std::error_code error;
    // This overload reports errors through the argument instead of throwing, so a path that cannot
    // be examined counts as not found.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

}  // namespace quillmar::l10n
