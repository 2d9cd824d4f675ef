#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmar::l10n {

// Finds the files the app ships as resources (the stand-in for the bundle's resource
// lookup), so tests can point the app at a folder of their own.
class ResourceLocator {
public:
    virtual ~ResourceLocator() = default;

    // The existing file "<name>.<extension>" at the resources' root, or in `subdirectory`
    // of it when one is given; nothing when there is no such file.
    virtual std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension,
                                                     std::string_view subdirectory = {}) const = 0;
};

}  // namespace quillmar::l10n
