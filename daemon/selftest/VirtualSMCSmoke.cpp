/*
 * Runs the virtual SMC cases and reports them as one JSON document plus an exit status.
 * runVirtualSMCSmoke creates the scratch folder, builds the graph inside it, lets the harness run
 * the cases and passes the results to printSmokeResults, which encodes them through smokeDocument.
 * Failures before that point print a one-line failure object and return 1, so the caller gets
 * output and a status either way.
 */
#include "daemon/selftest/VirtualSMCSmoke.h"

#include <exception>
#include <string>

#include "daemon/selftest/SelfTestGraph.h"
#include "daemon/selftest/SmokeScratchFolder.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"

namespace quillmar::selftest {
namespace {

constexpr const char* kEncodingFailed = R"({"status":"failed","message":"unable to encode virtual SMC smoke results"})";

}  // namespace

// The status is the AND over the results: two passes and one failure give "failed" with a
// case_count of 3, while an empty list gives "ok" with 0.
nlohmann::ordered_json smokeDocument(const std::vector<VirtualSMCSandboxResult>& results) {
    bool allPassed = true;
    auto cases = nlohmann::ordered_json::array();
    for (const auto& result : results) {
        allPassed = allPassed && result.passed;
        auto writes = nlohmann::ordered_json::array();
        for (const auto& write : result.writes) writes.push_back(write.toJson());
        nlohmann::ordered_json element = nlohmann::ordered_json::object();
        element["id"] = result.id;
        element["title"] = result.title;
        element["passed"] = result.passed;
        element["detail"] = result.detail;
        element["writes"] = std::move(writes);
        // Created even when there are no events, so readers find an empty array instead of a
        // missing member.
        element["unsafe_events"] = nlohmann::ordered_json::array();
        for (const auto& event : result.unsafeEvents) element["unsafe_events"].push_back(event);
        cases.push_back(std::move(element));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["status"] = allPassed ? "ok" : "failed";
    document["mode"] = "virtual_smc";
    document["case_count"] = results.size();
    document["cases"] = std::move(cases);
    return document;
}

int runVirtualSMCSmoke(std::ostream& out, const platform::HostRoot& hostRoot,
                       const std::filesystem::path& scratchParent) {
    // Everything the cases write stays in a private folder that goes with the run.
    SmokeScratchFolder scratch(kSmokeFolderPrefix, scratchParent);
    if (!scratch.ok()) {
        // The error text may hold bytes that are not UTF-8; the replace handler substitutes them,
        // where the default one would throw outside the try block below.
        out << nlohmann::json{{"status", "failed"}, {"message", scratch.error()}}.dump(
                   -1, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
        out.flush();
        return 1;
    }
    std::vector<VirtualSMCSandboxResult> results;
    try {
        SelfTestGraph graph(hostRoot, scratch.path());
        results = VirtualSMCSandboxHarness(graph).runSmoke();
    } catch (const std::exception&) {
        // The components under test report failures as values; should one throw anyway, the
        // run is a failure, never a crash of the entry point.
        out << kEncodingFailed << '\n';
        out.flush();
        return 1;
    }
    return printSmokeResults(results, out);
}

int printSmokeResults(const std::vector<VirtualSMCSandboxResult>& results, std::ostream& out) {
    // Computed apart from the document, so the exit status does not depend on whether the text can
    // be encoded.
    bool allPassed = true;
    for (const auto& result : results) allPassed = allPassed && result.passed;
    std::string text;
    try {
        text = smokeDocument(results).dump(2);
    } catch (const nlohmann::json::exception&) {
        // Text that is not valid UTF-8 cannot be encoded; the status still tells the outcome.
        text = kEncodingFailed;
    }
    out << text << '\n';
    out.flush();
    return allPassed ? 0 : 1;
}

}  // namespace quillmar::selftest
