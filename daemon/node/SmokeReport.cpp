/*
 * Collects case results and turns them into one JSON document and an exit status. Both come from
 * passed(), so the printed status and the returned code agree.
 */
#include "daemon/node/SmokeReport.h"

#include <algorithm>

namespace quillmar::node {

SmokeReport::SmokeReport(std::string mode, bool withCaseCount)
    : mode_(std::move(mode)), withCaseCount_(withCaseCount) {}

void SmokeReport::addCase(nlohmann::ordered_json caseObject) {
    cases_.push_back(std::move(caseObject));
}

void SmokeReport::addCase(const std::string& id, bool passed) {
    addCase(nlohmann::ordered_json{{"id", id}, {"passed", passed}});
}

void SmokeReport::addFailure(const std::string& id, const std::string& detail) {
    addCase(nlohmann::ordered_json{{"id", id}, {"passed", false}, {"detail", detail}});
}

void SmokeReport::setExtra(const std::string& key, nlohmann::ordered_json value) {
    extras_.emplace_back(key, std::move(value));
}

bool SmokeReport::passed() const {
    // A case whose "passed" is missing or not a boolean counts as failed.
    return std::all_of(cases_.begin(), cases_.end(), [](const nlohmann::ordered_json& c) {
        auto passed = c.find("passed");
        return passed != c.end() && passed->is_boolean() && passed->get<bool>();
    });
}

nlohmann::ordered_json SmokeReport::toJson() const {
    nlohmann::ordered_json report;
    report["status"] = passed() ? "ok" : "failed";
    report["mode"] = mode_;
    if (withCaseCount_) report["case_count"] = cases_.size();
    // Extras are written after the head keys, so one with the same name replaces that value; a
    // later extra replaces an earlier one.
    for (const auto& [key, value] : extras_) report[key] = value;
    report["cases"] = nlohmann::ordered_json::array();
    for (const auto& c : cases_) report["cases"].push_back(c);
    return report;
}

int SmokeReport::print(std::ostream& out, std::string_view failureLine) const {
    const int status = passed() ? 0 : 1;
    try {
        // Strict encoding throws on invalid UTF-8. The text is complete before any of it is
        // written, so the failure line never follows half a report.
        out << toJson().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) << '\n';
    } catch (const nlohmann::json::exception&) {
        out << failureLine << '\n';
    }
    out.flush();
    return status;
}

}  // namespace quillmar::node
