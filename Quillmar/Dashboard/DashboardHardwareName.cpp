/*
 * Asks the system profiler for the hardware section of its report, picks two labelled lines out of
 * the text and joins them into one display name. When the run or the text gives no model name, the
 * name comes from the identifier alone. Nothing is remembered between calls, so a caller keeps the
 * last name, its identifier and its origin, and passes them to needsLookup to learn whether
 * another blocking run is worthwhile.
 */
#include "Quillmar/Dashboard/DashboardHardwareName.h"

#include "shared/Text/UnicodeText.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::dashboard {
namespace {

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The fragment must not be empty: the search would then find it at the same place again and never
// advance. Text that only forms the fragment after a removal is kept, since the search goes on
// behind each match.
std::string removingEvery(std::string_view text, std::string_view fragment) {
    std::string result;
    std::size_t at = 0;
    for (auto found = text.find(fragment); found != std::string_view::npos; found = text.find(fragment, at)) {
        result.append(text.substr(at, found - at));
        at = found + fragment.size();
    }
    result.append(text.substr(at));
    return result;
}

// A value the profiler printed empty names nothing.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

DashboardHardwareName::Lookup DashboardHardwareName::lookUp(std::string_view identifier) const {
    platform::ProcessRequest request;
    request.executable = kSystemProfilerPath;
    request.arguments = {"SPHardwareDataType"};
    request.timeout = kSystemProfilerTimeout;
    const auto result = runner_.run(request);
    const Lookup fallback{friendlyModelName(identifier), false};
    // Told apart from other failures so that the caller can ask again; any output printed before
    // the time-out is ignored.
    if (result.launched && result.timedOut) return {fallback.name, false, true};
    if (!result.launched || !shared::Utf8Text::isValid(result.standardOutput)) return fallback;

    const auto name = nonEmpty(systemProfilerValue("Model Name", result.standardOutput));
    if (!name) return fallback;
    const auto chip = nonEmpty(systemProfilerValue("Chip", result.standardOutput));
    if (!chip) return {*name, true};
    // "MacBook Pro" and "Apple M2 Max" become "MacBook Pro · M2 Max".
    return {*name + " · " + removingEvery(*chip, "Apple "), true};
}

bool DashboardHardwareName::needsLookup(std::string_view currentName, std::string_view lookedUpIdentifier,
                                        bool currentFromSystemProfiler, std::string_view identifier) {
    if (currentName == "-") return true;
    return !currentFromSystemProfiler && lookedUpIdentifier != identifier;
}

std::optional<std::string> DashboardHardwareName::systemProfilerValue(std::string_view key, std::string_view output) {
    const std::string label = std::string(key) + ":";
    std::size_t at = 0;
    while (at <= output.size()) {
        const auto end = output.find('\n', at);
        const auto line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // One past the size after the last line ends the loop, even when the output has no final
        // newline.
        at = end == std::string_view::npos ? output.size() + 1 : end + 1;
        const auto trimmed = trimmedSpacesAndTabs(line);
        if (!trimmed.starts_with(label)) continue;
        return std::string(trimmedSpacesAndTabs(removingEvery(trimmed, label)));
    }
    return std::nullopt;
}

std::string DashboardHardwareName::friendlyModelName(std::string_view identifier) {
    const std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(identifier);
    if (trimmed.empty() || trimmed == "-") return "Checking model";
    // Has to come before the prefix test below, which matches this identifier too.
    if (trimmed == "Mac14,6") return "MacBook Pro · M2 Max";
    if (trimmed.starts_with("Mac14,")) return "MacBook Pro · Apple Silicon";
    return trimmed;
}

}  // namespace quillmar::dashboard
