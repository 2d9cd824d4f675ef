/*
 * Turns logged events and the user's bundle options into a folder of small files. The calls go in
 * a fixed order: prepareFolder makes the folder, eventLines turns the events into text, and
 * writeBundle writes that text, the summaries, the two notes and finally the manifest. The search
 * for forbidden text is not made here, so a caller has to run it on the events before writeBundle.
 * JSON goes through encode, and the files are written by writeFile, which applies the owner-only
 * mode. Failures come back as values, and an empty error optional means success.
 */
#include "daemon/store/DiagnosticBundleExporter.h"

#include <sys/utsname.h>

#include <chrono>
#include <system_error>

#include "daemon/store/DiagnosticBundleOptions.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "shared/Json/JsonOptional.h"

namespace quillmar::store {

// The clock is kept by reference, so it must outlive the exporter. An empty callable is replaced
// here because calling an empty std::function throws std::bad_function_call, which would otherwise
// happen when writeBundle asks for the version.
DiagnosticBundleExporter::DiagnosticBundleExporter(const platform::Clock& clock,
                                                   OperatingSystemVersion operatingSystemVersion)
    : clock_(clock),
      operatingSystemVersion_(operatingSystemVersion ? std::move(operatingSystemVersion)
                                                     : OperatingSystemVersion(&hostOperatingSystemVersion)) {}

// Built once, on the first call, so the returned reference stays valid after the call. The text
// ends without a line feed, and writeBundle stores it unchanged.
const std::string& DiagnosticBundleExporter::supportNoteText() {
    static const std::string text =
        "# Quillmar 지원 메모\n\n"
        "문제가 발생한 상황, 기대한 동작, 이미 시도한 내용을 적어주세요.\n"
        "이 파일은 이 Mac에만 생성되며 자동 업로드되지 않습니다.\n\n"
        "# Quillmar Support Note\n\n"
        "Please describe what did not work, what you expected, and what you tried.\n"
        "This file is created locally and is not uploaded automatically.";
    return text;
}

// The wording makes promises about the bundle's content. A change to what writeBundle puts in has
// to be matched in both languages here and in the manifest's "contains_" flags.
const std::string& DiagnosticBundleExporter::privacyNoticeText() {
    static const std::string text =
        "Quillmar 진단 패키지는 이 Mac에만 생성됩니다.\n"
        "자동 업로드되지 않습니다.\n"
        "앱/프로세스명은 기본적으로 제외되며, 사용자가 선택한 경우에도 익명화된 요약만 추가됩니다.\n"
        "사용자 문서, 스크린샷, 셸 기록, 브라우저 기록, 토큰과 비밀 정보는 포함되지 않습니다.\n\n"
        "Quillmar diagnostic packages are created locally.\n"
        "They are not uploaded automatically.\n"
        "App/process names are excluded by default and only added as a redacted summary when you choose to "
        "include them.\n"
        "User documents, screenshots, shell history, browser history, tokens and secrets are not included.";
    return text;
}

std::string DiagnosticBundleExporter::hostOperatingSystemVersion() {
    struct utsname name {};
    // A failed lookup yields a fixed word instead of an error, so a missing version does not stop
    // the export.
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release;
}

// Dumps the value first, then copies it with a backslash before each slash, so "a/b" becomes
// "a\/b". JSON's own syntax uses no slash, so one can occur only inside a key or string, where
// this escape is valid and decodes to the same character. An indent of -1 gives a single line,
// since line feeds inside strings are written as \n; eventLines depends on that.
std::string DiagnosticBundleExporter::encode(const nlohmann::json& value, bool pretty) {
    // nlohmann keeps object keys sorted. Slashes are escaped as the bundle's JSON has always
    // had them, so readers of older bundles see the same text.
    std::string text = value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::strict);
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Has to succeed before writeBundle runs, because writeFile does not create missing folders.
std::optional<DiagnosticExportError> DiagnosticBundleExporter::prepareFolder(
    const std::filesystem::path& folder) const {
    if (auto created = platform::createDirectories(folder, kFolderMode); !created)
        return DiagnosticExportError::exportFailed(created.error);
    // symlink_status describes the link itself, not its target, and this overload reports errors
    // without throwing. When the lookup fails the status is not a directory either, so that case
    // is refused with the same message.
    std::error_code ec;
    // A link in place of the folder would send the bundle somewhere nobody chose.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return DiagnosticExportError::exportFailed("export folder is not a folder: " + folder.string());
    return std::nullopt;
}

// The separator goes in front of each event but the first: two events give "A\nB", and writeBundle
// adds the last line feed. An empty list gives an empty text, so the events file then holds a
// single line feed. One event that cannot be encoded discards the whole text, so a shortened list
// is never returned.
std::optional<std::string> DiagnosticBundleExporter::eventLines(const std::vector<DiagnosticEvent>& events,
                                                                DiagnosticExportError* error) {
    std::string lines;
    for (std::size_t i = 0; i < events.size(); ++i) {
        try {
            if (i > 0) lines.push_back('\n');
            lines += encode(events[i].toDictionary(), false);
        } catch (const nlohmann::json::exception& failure) {
            if (error) *error = DiagnosticExportError::exportFailed(failure.what());
            return std::nullopt;
        }
    }
    return lines;
}

// Builds the manifest without looking at the folder or the events. "redaction_result" and the
// "contains_" flags are constants, not findings, so they hold only when the caller has scanned the
// events first.
nlohmann::json DiagnosticBundleExporter::manifest(const DiagnosticBundleOptions& options) const {
    const auto packageTime = clock_.now();
    // Whole seconds since the epoch, rounded down: 1700000000.9 gives "diag_1700000000". The id
    // therefore changes at most once a second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(packageTime.time_since_epoch()).count();
    const auto createdAt = platform::InternetDate::format(clock_.now());
    // The braces become a JSON object because each entry is a pair that starts with a string; one
    // entry of another shape would turn the whole value into an array.
    return {
        {"schema_version", "diagnostic_bundle.v1"},
        {"package_id", "diag_" + std::to_string(seconds)},
        {"support_case_id", shared::orNull(options.supportCaseId)},
        {"reason_code", options.reasonCode},
        {"created_at", createdAt},
        {"created_by", "quillmar-node"},
        {"purpose", options.purpose},
        {"range", options.rangeDescription},
        {"include_process_names", options.includeProcessNames},
        {"process_summary_mode", options.includeProcessNames ? "redacted_summary" : "excluded"},
        {"include_report_context", options.includeReportContext},
        {"upload_mode", options.uploadMode},
        {"user_confirmed", options.userConfirmed},
        {"user_review_required", options.userReviewRequired},
        {"contains_user_files", false},
        {"contains_screenshots", false},
        {"contains_shell_history", false},
        {"contains_secrets", false},
        {"automatic_cloud_flush", false},
        {"redaction_profile", options.redactionProfile},
        {"redaction_result", "passed"},
        {"files",
         store::DiagnosticBundleOptions::includedFiles(options.includeProcessNames, options.includeReportContext)},
        {"privacy_filter", "diagnostic_bundle.v1-default"},
    };
}

// Writes in sequence and stops at the first failure. The folder must exist already, and eventLines
// is taken as finished text that is not parsed or checked again.
std::optional<nlohmann::json> DiagnosticBundleExporter::writeBundle(const std::filesystem::path& folder,
                                                                    const std::string& eventLines,
                                                                    const DiagnosticBundleOptions& options,
                                                                    DiagnosticExportError* error) const {
    // The error slot is optional, so the empty result alone has to tell the caller that the write
    // failed.
    auto fail = [&](DiagnosticExportError failure) -> std::optional<nlohmann::json> {
        if (error) *error = std::move(failure);
        return std::nullopt;
    };
    if (auto failure = writeFile(folder, kEventsFile, eventLines + "\n")) return fail(*failure);

    // The summaries are assembled in full before the first of them is written, and the version
    // callable runs once per bundle. Apart from that version the values are fixed texts and flags.
    // The vector keeps the order in which the files are written.
    const std::vector<std::pair<std::string, nlohmann::json>> summaries = {
        {"system_summary.json",
         {{"schema_version", "system_summary.v1"},
          {"mac_model", "redacted_local_model"},
          {"macos_version", operatingSystemVersion_()},
          {"architecture", "arm64"},
          {"power_state_summary", "not_collected"},
          {"host_name_included", false},
          {"user_name_included", false}}},
        {"app_runtime.json",
         {{"schema_version", "app_runtime.v1"},
          {"daemon", "quillmar-node"},
          {"socket", "/tmp/quillmar_daemon.sock"},
          {"heartbeat_state", "not_exported"},
          {"launchdaemon_state", "not_exported"}}},
        {"policy_snapshot.json",
         {{"schema_version", "policy_snapshot.v1"},
          {"fan_policy", "redacted_summary_only"},
          {"battery_policy", "redacted_summary_only"},
          {"sleep_policy", "redacted_summary_only"}}},
        {"permissions.json",
         {{"schema_version", "permissions.v1"},
          {"accessibility", "not_exported"},
          {"automation", "not_exported"},
          {"launchdaemon", "not_exported"},
          {"socket_access", "not_exported"}}},
    };
    for (const auto& [name, content] : summaries)
        if (auto failure = writeJson(folder, name, content)) return fail(*failure);

    if (auto failure = writeFile(folder, "support_note.md", supportNoteText())) return fail(*failure);
    if (auto failure = writeFile(folder, "privacy_notice.txt", privacyNoticeText())) return fail(*failure);

    // This flag and the next one also choose the names in includedFiles. A file added or renamed
    // here needs the same change there, or the manifest's "files" list no longer matches the
    // folder.
    if (options.includeProcessNames) {
        nlohmann::json processSummary = {{"schema_version", "process_summary.v1"},
                                         {"mode", "redacted_summary"},
                                         {"command_line_included", false},
                                         {"file_paths_included", false},
                                         {"items", nlohmann::json::array()}};
        if (auto failure = writeJson(folder, "process_summary.json", processSummary)) return fail(*failure);
    }
    if (options.includeReportContext) {
        nlohmann::json reportContext = {
            {"schema_version", "report_context.v1"}, {"mode", "minimal_support_context"}, {"raw_logs_included", false}};
        if (auto failure = writeJson(folder, "report_context.json", reportContext)) return fail(*failure);
    }

    // The manifest goes last, so in a fresh folder its presence shows that the earlier writes
    // succeeded.
    auto written = manifest(options);
    if (auto failure = writeJson(folder, kManifestFile, written)) return fail(*failure);
    return written;
}

// Common end point for the bundle's files; an empty result means the file was written.
std::optional<DiagnosticExportError> DiagnosticBundleExporter::writeFile(const std::filesystem::path& folder,
                                                                         const std::string& name,
                                                                         const std::string& data) const {
    platform::FileWriteOptions options;
    options.mode = kFileMode;
    // Creating folders is left to prepareFolder, which sets their mode and refuses links. A
    // missing folder is to surface as an error here.
    options.createParentDirectories = false;
    if (auto written = platform::writeFileAtomically(folder / name, data, options); !written)
        return DiagnosticExportError::exportFailed(written.error);
    return std::nullopt;
}

std::optional<DiagnosticExportError> DiagnosticBundleExporter::writeJson(const std::filesystem::path& folder,
                                                                         const std::string& name,
                                                                         const nlohmann::json& value) const {
    // The text is encoded completely before the file system is touched, so a value that cannot be
    // encoded leaves nothing written under this name.
    std::string text;
    try {
        text = encode(value, true);
    } catch (const nlohmann::json::exception& failure) {
        return DiagnosticExportError::exportFailed(failure.what());
    }
    return writeFile(folder, name, text);
}

}  // namespace quillmar::store
