#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/DiagnosticBundleOptions.h"
#include "daemon/store/DiagnosticEvent.h"
#include "daemon/store/DiagnosticExportError.h"
#include "platform/core/Clock.h"

namespace quillmar::store {

// Writes the files of a diagnostic bundle: the event lines, fixed privacy-preserving
// summaries, the support note, the privacy notice and, last, the manifest. The bundle holds
// the event log's text, so it is owner-only: the folders it creates are 0700 and every file
// is 0600, each written atomically. Nothing here uploads anything.
class DiagnosticBundleExporter {
public:
    static constexpr mode_t kFolderMode = 0700;
    static constexpr mode_t kFileMode = 0600;
    static constexpr const char* kManifestFile = "manifest.json";
    static constexpr const char* kEventsFile = "events.jsonl";

    // The operating system's version string as the system summary reports it.
    using OperatingSystemVersion = std::function<std::string()>;

    explicit DiagnosticBundleExporter(const platform::Clock& clock = platform::SystemClock::shared(),
                                      OperatingSystemVersion operatingSystemVersion = {});

    // Creates the folder (and missing parents); refuses a path that is not a real folder.
    std::optional<DiagnosticExportError> prepareFolder(const std::filesystem::path& folder) const;

    // One compact line per event, keys sorted, joined by line feeds (no final line feed).
    static std::optional<std::string> eventLines(const std::vector<DiagnosticEvent>& events,
                                                 DiagnosticExportError* error = nullptr);

    // Writes every file after the scan has passed; returns the manifest as written. Files
    // already written stay when a later one fails.
    std::optional<nlohmann::json> writeBundle(const std::filesystem::path& folder, const std::string& eventLines,
                                              const DiagnosticBundleOptions& options,
                                              DiagnosticExportError* error = nullptr) const;

    nlohmann::json manifest(const DiagnosticBundleOptions& options) const;

    // JSON text as the bundle writes it: keys sorted and "/" written as "\/". Throws
    // nlohmann::json::exception for text that is not UTF-8.
    static std::string encode(const nlohmann::json& value, bool pretty);

    static const std::string& supportNoteText();
    static const std::string& privacyNoticeText();

    // "Linux 6.1.0" style: the kernel name and release.
    static std::string hostOperatingSystemVersion();

private:
    std::optional<DiagnosticExportError> writeFile(const std::filesystem::path& folder, const std::string& name,
                                                   const std::string& data) const;
    std::optional<DiagnosticExportError> writeJson(const std::filesystem::path& folder, const std::string& name,
                                                   const nlohmann::json& value) const;

    const platform::Clock& clock_;
    OperatingSystemVersion operatingSystemVersion_;
};

}  // namespace quillmar::store
