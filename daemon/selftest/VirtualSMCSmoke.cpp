#include "daemon/selftest/VirtualSMCSmoke.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "platform/core/HostRoot.h"

namespace quillmar::selftest {
namespace {

constexpr const char* kEncodingFailed = R"({"status":"failed","message":"unable to encode virtual SMC smoke results"})";

}  // namespace

void configureSmokeLogDatabase() {
    const char* existing = std::getenv(kLogDatabasePathVariable);
    if (existing && *existing) return;
    // A private folder rather than a fixed name in a shared temporary folder: nobody can
    // plant a file or link there ahead of the run.
    const auto tmp = platform::hostPath("/tmp");
    std::error_code error;
    std::filesystem::create_directories(tmp, error);
    std::string pattern = (tmp / "quillmar-node-smoke-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;  // the event log then stays where it was
    const auto database =
        std::filesystem::path(pattern) / ("quillmar-node-smoke-" + std::to_string(::getpid()) + ".sqlite");
    ::setenv(kLogDatabasePathVariable, database.c_str(), 1);
}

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

int runVirtualSMCSmoke(std::ostream& out) {
    configureSmokeLogDatabase();
    std::vector<VirtualSMCSandboxResult> results;
    try {
        results = VirtualSMCSandboxHarness::runSmoke();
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
