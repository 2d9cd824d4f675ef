#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::store {

// Where diagnostic bundles go. The daemon runs as root, so a bundle is only ever written
// inside its own Exports folder: a client may choose the bundle folder's name, never a path.
class DiagnosticExportLocation {
public:
    static constexpr const char* kExportsFolder = "/Library/Application Support/Quillmar/Exports";
    static constexpr const char* kFolderPrefix = "Quillmar-Diagnostic-";
    static constexpr std::size_t kMaxNameBytes = 255;

    struct Resolution {
        std::optional<std::filesystem::path> folder;
        std::string error;  // why the name was refused, when no folder
        bool ok() const { return folder.has_value(); }
    };

    // The Exports folder below the host root.
    static std::filesystem::path exportsFolder(const platform::HostRoot& root);

    // <exports>/"Quillmar-Diagnostic-" + local "yyyy-MM-dd-HHmmss"; creates nothing.
    static std::filesystem::path defaultDiagnosticExportDirectory(const std::filesystem::path& exports,
                                                                  const platform::Clock& clock);

    // The bundle folder for a request's "output_dir": the default folder when absent,
    // otherwise <exports>/<name> when the text is a single plain folder name. Separators, "."
    // and "..", an empty text, control characters and over-long names are refused.
    static Resolution resolveOutputDirectory(const std::filesystem::path& exports,
                                             const std::optional<std::string>& outputDir, const platform::Clock& clock);

    static bool isPlainFolderName(std::string_view name);
};

}  // namespace quillmar::store
