/*
 * Works out the path of a bundle folder from a client's optional name or from the clock. Nothing
 * is created or looked up on disk here.
 */
#include "daemon/store/DiagnosticExportLocation.h"

#include <ctime>

namespace quillmar::store {

std::filesystem::path DiagnosticExportLocation::exportsFolder(const platform::HostRoot& root) {
    return root.resolve(kExportsFolder);
}

// Uses local time with one-second steps, for example "Quillmar-Diagnostic-2024-03-05-140709". Two
// calls in the same second give the same path.
std::filesystem::path DiagnosticExportLocation::defaultDiagnosticExportDirectory(const std::filesystem::path& exports,
                                                                                 const platform::Clock& clock) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return exports / (std::string(kFolderPrefix) + stamp);
}

bool DiagnosticExportLocation::isPlainFolderName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative,
    // fall below 0x20 and get Korean names refused.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

DiagnosticExportLocation::Resolution DiagnosticExportLocation::resolveOutputDirectory(
    const std::filesystem::path& exports, const std::optional<std::string>& outputDir, const platform::Clock& clock) {
    if (!outputDir) return {defaultDiagnosticExportDirectory(exports, clock), {}};
    // The check must precede the join, because joining an absolute path with "/" would replace the
    // exports folder altogether.
    if (!isPlainFolderName(*outputDir))
        return {std::nullopt, "output_dir must be a plain folder name inside the daemon's exports folder"};
    return {exports / *outputDir, {}};
}

}  // namespace quillmar::store
