#include "daemon/store/DiagnosticExportLocation.h"

#include <ctime>

#include "platform/core/HostRoot.h"

namespace quillmar::store {

std::filesystem::path DiagnosticExportLocation::exportsFolder() {
    return platform::hostPath(kExportsFolder);
}

std::filesystem::path DiagnosticExportLocation::defaultDiagnosticExportDirectory(const platform::Clock& clock) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return exportsFolder() / (std::string(kFolderPrefix) + stamp);
}

bool DiagnosticExportLocation::isPlainFolderName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

DiagnosticExportLocation::Resolution DiagnosticExportLocation::resolveOutputDirectory(
    const std::optional<std::string>& outputDir, const platform::Clock& clock) {
    if (!outputDir) return {defaultDiagnosticExportDirectory(clock), {}};
    if (!isPlainFolderName(*outputDir))
        return {std::nullopt, "output_dir must be a plain folder name inside the daemon's exports folder"};
    return {exportsFolder() / *outputDir, {}};
}

}  // namespace quillmar::store
