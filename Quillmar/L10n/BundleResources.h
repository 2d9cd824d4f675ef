#pragma once

#include <filesystem>

#include "Quillmar/L10n/ResourceLocator.h"

namespace quillmar::l10n {

// Resources kept as plain files below one folder.
class BundleResources final : public ResourceLocator {
public:
    explicit BundleResources(std::filesystem::path directory);

    // The running app's resources: the folder "Resources" beside its executable.
    static BundleResources main();

    std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension,
                                             std::string_view subdirectory = {}) const override;

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
};

}  // namespace quillmar::l10n
