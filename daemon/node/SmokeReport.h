#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::node {

// The JSON report a daemon smoke runner prints: "status" ("ok" only when every case passed,
// also with no case), "mode", "case_count" (unless left out), runner-specific extra keys and
// "cases" in the order they ran.
class SmokeReport {
public:
    explicit SmokeReport(std::string mode, bool withCaseCount = true);

    // A case object with at least "id" and "passed".
    void addCase(nlohmann::ordered_json caseObject);
    void addCase(const std::string& id, bool passed);
    // A case whose operation failed with an error.
    void addFailure(const std::string& id, const std::string& detail);
    void setExtra(const std::string& key, nlohmann::ordered_json value);

    bool passed() const;
    nlohmann::ordered_json toJson() const;

    // Prints the pretty-printed report, or `failureLine` when it cannot be encoded; returns
    // the exit status: 0 when every case passed, 1 otherwise.
    int print(std::ostream& out, std::string_view failureLine) const;

private:
    std::string mode_;
    bool withCaseCount_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> extras_;
    std::vector<nlohmann::ordered_json> cases_;
};

}  // namespace quillmar::node
