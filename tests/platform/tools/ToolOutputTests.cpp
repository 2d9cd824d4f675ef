/*
 * Runs the `smc`, `pmset` and system profiler tools against a simulated machine and checks their
 * text the way its readers take it apart. Each test that needs a machine starts its own
 * HwsimTestServer, sets or inspects it through withMachine and hands the server's socket to run().
 * That helper starts the real program for the first two tools and calls the profiler inside the
 * test process, and both ways end in the same Output. Small parsers then reduce the text to a
 * value or to nothing. Tests of an unreachable simulator stop the server last, since the earlier
 * runs depend on it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimProtocol.h"
#include "platform/smc/SMCValueCodec.h"
#include "platform/tools/PmsetTool.h"
#include "platform/tools/SmcTool.h"
#include "platform/tools/SystemProfilerTool.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

// Serves the tools called in this process; those run as programs learn the socket from their
// environment instead.
ToolContext contextFor(const std::filesystem::path& socket) {
    ToolContext context;
    context.hwsimSocket = socket;
    context.timeout = std::chrono::seconds(10);  // generous: sanitizer builds on a busy machine are slow
    return context;
}

struct Output {
    int status;
    std::string out;
    std::string err;
};

// The tools the simulator answers for run as their programs do, through the simulator.
template <class Tool>
constexpr const char* programOf() {
    // A tool with no branch here falls through to the null pointer, which tells run() at compile
    // time to call it in this process.
    if constexpr (std::is_same_v<Tool, SmcTool>) return QUILLMAR_SMC_EXECUTABLE;
    if constexpr (std::is_same_v<Tool, PmsetTool>) return QUILLMAR_PMSET_EXECUTABLE;
    return nullptr;
}

// The child gets a copy of this process's environment with the socket added, so settings such as
// library paths still apply to it.
Output runProgram(const char* program, const std::vector<std::string>& arguments, const std::filesystem::path& socket) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign separates, since a value may hold more: "A=b=c" becomes A
        // with "b=c". Entries without one are skipped.
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Set after the copy so that it wins over a socket already named in the surrounding
    // environment.
    environment[HwsimProtocol::kSocketEnvironmentVariable] = socket.string();
    ProcessRequest request;
    request.executable = program;
    request.arguments = arguments;
    request.environment = environment;
    request.timeout = std::chrono::seconds(30);
    const auto result = SystemProcessRunner().run(request);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failed launch the caller still gets a result to compare.
    EXPECT_TRUE(result.launched) << result.launchError;
    return {result.exitStatus, result.standardOutput, result.standardError};
}

// The branch not chosen is never instantiated, so a tool that is run as a program needs no
// matching in-process run().
template <class Tool>
Output run(const std::vector<std::string>& arguments, const std::filesystem::path& socket) {
    if constexpr (programOf<Tool>() != nullptr) {
        return runProgram(programOf<Tool>(), arguments, socket);
    } else {
        std::ostringstream out;
        std::ostringstream err;
        int status = Tool::run(arguments, out, err, contextFor(socket));
        return {status, out.str(), err.str()};
    }
}

std::string trim(const std::string& text) {
    // Only blanks and tabs count, so a line feed stays in place. Text of nothing but blanks finds
    // no first character and gives an empty string.
    auto first = text.find_first_not_of(" \t");
    auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// How the sensor readers take a line apart: the key before the first blank, the value
// between the first "]" and the following "(".
std::optional<std::pair<std::string, double>> parseSensorLine(const std::string& raw) {
    // The tool indents its lines by two blanks; untrimmed, the first blank would be at 0 and the
    // key empty. For "  F1Ac  [flt ]  1800 (bytes 00 00 e1 44)" the key ends at 4 and the value
    // text comes out as "1800".
    const std::string line = trim(raw);
    auto space = line.find(' ');
    auto bracket = line.find(']');
    if (space == std::string::npos || bracket == std::string::npos) return std::nullopt;
    std::string rest = line.substr(bracket + 1);
    // Cutting at the parenthesis also drops the line feed at the end of the output. A line without
    // one keeps it and is rejected below.
    rest = trim(rest.substr(0, rest.find('(')));
    char* end = nullptr;
    double value = std::strtod(rest.c_str(), &end);
    // strtod must have used up the whole text, so "12x" is no value. The empty case needs its own
    // check, because there the end pointer stands on the terminator as well.
    if (rest.empty() || *end != '\0') return std::nullopt;
    return std::pair{line.substr(0, space), value};
}

TEST(SmcTool, PrintsOneParsableLinePerKey) {
    HwsimTestServer server;
    // The machine is loaded and stepped before the first read, so the values compared come from a
    // machine that has been running.
    server.withMachine([](SimulatedMachine& machine) {
        machine.setCPULoad(1);
        machine.step(60);
    });
    const char* keys[] = {"TPMP", "TPDX", "TCHP", "TCMz", "TG0D", "TPVD", "TB0T", "TB1T", "TB2T", "TD00",
                          "TD10", "TAOL", "Ts0P", "Ts1P", "TMVR", "F0Ac", "F1Ac", "PSTR", "PCPC", "ACID"};
    for (const char* key : keys) {
        auto result = run<SmcTool>({"-k", key, "-r"}, server.socket());
        ASSERT_EQ(result.status, 0) << key << result.err;
        auto parsed = parseSensorLine(result.out);
        ASSERT_TRUE(parsed) << result.out;
        EXPECT_EQ(parsed->first, key);
        // The expected value is read from the same machine after the tool has run, so the
        // comparison relies on the value holding still between the two reads. As with the SMC
        // itself, it takes two calls: one for the key's size and type, one for its bytes.
        const double expected = server.withMachine([&](SimulatedMachine& machine) {
            SMCKeyData_t input;
            SMCKeyData_t info;
            input.key = *fourCharCode(key);
            input.data8 = kSMCCommandReadKeyInfo;
            machine.smcCall(kSMCUserClientSelector, input, info, false);
            input.data8 = kSMCCommandReadBytes;
            // The second call needs the size that the first one returned.
            input.keyInfo.dataSize = info.keyInfo.dataSize;
            SMCKeyData_t bytes;
            machine.smcCall(kSMCUserClientSelector, input, bytes, false);
            // Only the first four bytes are decoded, so a key added to the list must have a type
            // that fits in them.
            return *SMCValueCodec::decode(fourCharString(info.keyInfo.dataType), bytes.bytes.data(), 4);
        });
        // The tool prints at most four decimals: 31.123456 appears as 31.1235, which is 0.000044
        // off, and rounding can cost up to 0.00005.
        EXPECT_NEAR(parsed->second, expected, 1e-4) << key;
    }
    // A one-byte integer key, checked as whole text because the layout matters as much as the
    // value.
    EXPECT_EQ(run<SmcTool>({"-k", "FNum", "-r"}, server.socket()).out, "  FNum  [ui8 ]  2 (bytes 02)\n");
}

// Status 2 stands for arguments the tool cannot use, status 1 for a well-formed request that could
// not be met. The argument cases run while the server is still up, so a missing SMC cannot be what
// fails them.
TEST(SmcTool, ReportsMissingKeysMissingSMCAndBadArguments) {
    HwsimTestServer server;
    auto missing = run<SmcTool>({"-k", "ZZZZ", "-r"}, server.socket());
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_NE(missing.err.find("not found"), std::string::npos);
    // Three characters where a key has four; "TPMP" in the next case is a good key but lacks an
    // action, and the one after that has two.
    EXPECT_EQ(run<SmcTool>({"-k", "TPM", "-r"}, server.socket()).status, 2);
    EXPECT_EQ(run<SmcTool>({"-k", "TPMP"}, server.socket()).status, 2);
    EXPECT_EQ(run<SmcTool>({"-k", "TPMP", "-r", "-w", "00"}, server.socket()).status, 2);
    // A lone digit is half a byte and "zz" is not hexadecimal; both are turned down as arguments,
    // whereas the unknown key with a proper byte gets status 1.
    EXPECT_EQ(run<SmcTool>({"-k", "CHIE", "-w", "8"}, server.socket()).status, 2);
    EXPECT_EQ(run<SmcTool>({"-k", "CHIE", "-w", "zz"}, server.socket()).status, 2);
    EXPECT_EQ(run<SmcTool>({"-k", "ZZZZ", "-w", "00"}, server.socket()).status, 1);
    EXPECT_EQ(run<SmcTool>({"-k", "", "-r"}, server.socket()).status, 2);
    server.stop();
    auto absent = run<SmcTool>({"-k", "TPMP", "-r"}, server.socket());
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.out.empty());
    // The text must start with this; the reason that follows the last colon comes from the system
    // and is left open.
    EXPECT_EQ(absent.err.find("smc: no SMC available: cannot connect to " + server.socket().string() + ": "), 0u)
        << absent.err;
}

// The privileged path of the battery tool writes its switches with it.
TEST(SmcTool, WritesTheLeadingBytesOfAKey) {
    HwsimTestServer server;
    auto written = run<SmcTool>({"-k", "CHIE", "-w", "08"}, server.socket());
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(written.out.empty());
    // Asks the machine itself, so a write that only changed what the tool reads back would not
    // pass.
    EXPECT_TRUE(server.withMachine([](SimulatedMachine& machine) { return machine.adapterDischargeEnabled(); }));
    EXPECT_EQ(run<SmcTool>({"-k", "CHIE", "-r"}, server.socket()).out, "  CHIE  [ui8 ]  8 (bytes 08)\n");
}

// Whole numbers get no decimal point, fractions no trailing zeros and at most four decimals. A
// tiny negative value rounds to zero and must lose its sign too, giving "0" and not "-0".
TEST(SmcTool, FormatsValuesWithoutNoise) {
    EXPECT_EQ(SmcTool::formatValue(2), "2");
    EXPECT_EQ(SmcTool::formatValue(5779.5), "5779.5");
    EXPECT_EQ(SmcTool::formatValue(31.123456), "31.1235");
    EXPECT_EQ(SmcTool::formatValue(-0.00001), "0");
}

// The battery level as the readers take it: the first run of digits before a percent sign.
std::optional<int> percentIn(const std::string& text) {
    // A percent sign with no digit before it is passed over and the search goes on to the next
    // one.
    for (std::size_t percent = text.find('%'); percent != std::string::npos; percent = text.find('%', percent + 1)) {
        // Walks back from the sign over the digits: in "\t85%;" it stops after the tab, and the
        // two characters between become 85.
        std::size_t start = percent;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
        if (start < percent) return std::stoi(text.substr(start, percent - start));
    }
    return std::nullopt;
}

TEST(PmsetTool, BatteryReportCarriesTheLevelAndTheAdapterLine) {
    HwsimTestServer laptop;
    laptop.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(85); });
    auto report = run<PmsetTool>({"-g", "batt"}, laptop.socket());
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out.find("Now drawing from 'AC Power'\n"), 0u) << report.out;
    EXPECT_NE(report.out.find("InternalBattery"), std::string::npos);
    EXPECT_EQ(percentIn(report.out), 85);

    HwsimTestServer desktop(MachineProfile::desktop());
    report = run<PmsetTool>({"-g", "batt"}, desktop.socket());
    ASSERT_EQ(report.status, 0);
    // Compared whole, since a machine without a battery must print the source line and nothing
    // after it.
    EXPECT_EQ(report.out, "Now drawing from 'AC Power'\n");
    EXPECT_FALSE(percentIn(report.out)) << "a desktop shows no level";
}

TEST(PmsetTool, BatteryLineNamesTheChargingState) {
    struct Case {
        nlohmann::json description;
        std::string line;
    };
    // A half-full battery on the adapter, neither charging nor charged; each case below states
    // only what differs from it.
    const nlohmann::json base = {{"Name", "InternalBattery-0"},
                                 {"Power Source ID", 7},
                                 {"Current Capacity", 50},
                                 {"Max Capacity", 100},
                                 {"Is Charging", false},
                                 {"Is Charged", false},
                                 {"Power Source State", "AC Power"},
                                 {"Time to Full Charge", 0},
                                 {"Time to Empty", 0}};
    // Works on a copy, so one case's changes do not carry over into the next.
    auto with = [&](nlohmann::json changes) {
        auto description = base;
        description.update(changes);
        return description;
    };
    // Times are in minutes and print as hours and minutes: 95 is 1:35 and 262 is 4:22, while -1
    // stands for no estimate. The unchanged case passes an explicit empty object, because update()
    // throws on a null value.
    const Case cases[] = {
        {with({{"Is Charging", true}, {"Time to Full Charge", 95}}), "50%; charging; 1:35 remaining"},
        {with({{"Is Charged", true}, {"Current Capacity", 100}}), "100%; charged; 0:00 remaining"},
        {with(nlohmann::json::object()), "50%; AC attached; not charging; 0:00 remaining"},
        {with({{"Power Source State", "Battery Power"}, {"Time to Empty", 262}}), "50%; discharging; 4:22 remaining"},
        {with({{"Power Source State", "Battery Power"}, {"Time to Empty", -1}}), "50%; discharging; (no estimate)"},
    };
    for (const auto& c : cases) {
        const auto report = PmsetTool::batteryReport(nlohmann::json::array({c.description}));
        // The whole line is matched from its leading blank to the line feed, so stray text between
        // the state and "present" would fail; the id 7 comes from the description's "Power Source
        // ID".
        EXPECT_NE(report.find(" -InternalBattery-0 (id=7)\t" + c.line + " present: true\n"), std::string::npos)
            << report;
    }
}

// The sleep flag as the readers take it from "pmset -g": a line of exactly two fields whose
// first is "sleepdisabled" in any case.
std::optional<bool> sleepDisabledIn(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at white space makes the number of tabs between name and value irrelevant: "
        // SleepDisabled\t\t1" gives two words and true. A value other than 0 or 1 counts as no
        // answer, and the search goes on.
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() != 2) continue;
        std::string key = words[0];
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        if (key == "sleepdisabled" && (words[1] == "0" || words[1] == "1")) return words[1] == "1";
    }
    return std::nullopt;
}

// Each run is a process of its own, so a flag that is read back must have been kept by the
// simulator and not by the tool.
TEST(PmsetTool, DisableSleepIsReadBack) {
    HwsimTestServer server;
    // An empty optional does not equal false, so output that lacks the line fails here instead of
    // passing for a cleared flag.
    EXPECT_EQ(sleepDisabledIn(run<PmsetTool>({"-g"}, server.socket()).out), false);
    EXPECT_EQ(run<PmsetTool>({"disablesleep", "1"}, server.socket()).status, 0);
    EXPECT_EQ(sleepDisabledIn(run<PmsetTool>({"-g"}, server.socket()).out), true);
    EXPECT_EQ(run<PmsetTool>({"disablesleep", "0"}, server.socket()).status, 0);
    EXPECT_EQ(sleepDisabledIn(run<PmsetTool>({"-g"}, server.socket()).out), false);
    EXPECT_EQ(run<PmsetTool>({"displaysleepnow"}, server.socket()).status, 0);
    // Bad arguments end in status 1 here, where `smc` uses 2.
    EXPECT_EQ(run<PmsetTool>({"disablesleep", "yes"}, server.socket()).status, 1);
    EXPECT_EQ(run<PmsetTool>({"-g", "everything"}, server.socket()).status, 1);
    server.stop();
    auto absent = run<PmsetTool>({"-g", "batt"}, server.socket());
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.out.empty());
    EXPECT_EQ(absent.err.find("pmset: cannot reach the power management service: "), 0u) << absent.err;
}

TEST(SystemProfilerTool, HardwareOverviewInJsonAndText) {
    HwsimTestServer server(MachineProfile::desktop());
    auto json = run<SystemProfilerTool>({"SPHardwareDataType", "-json", "-detailLevel", "mini"}, server.socket());
    // Stops here on failure, because parsing empty or broken text would throw and hide the tool's
    // own message.
    ASSERT_EQ(json.status, 0) << json.err;
    auto parsed = nlohmann::json::parse(json.out);
    // Array and content are asserted before element 0 is used below. A missing key reads as null,
    // which this check reports as a plain failure.
    ASSERT_TRUE(parsed["SPHardwareDataType"].is_array());
    ASSERT_FALSE(parsed["SPHardwareDataType"].empty());
    EXPECT_EQ(parsed["SPHardwareDataType"][0]["machine_name"], "Mac mini");
    EXPECT_EQ(parsed["SPHardwareDataType"][0]["machine_model"], "Mac14,3");
    EXPECT_EQ(parsed["SPHardwareDataType"][0]["chip_type"], "Apple M2");

    auto text = run<SystemProfilerTool>({"SPHardwareDataType"}, server.socket());
    ASSERT_EQ(text.status, 0);
    // The line feed and six blanks are part of the match, which pins the indentation and makes
    // sure the label starts its line.
    EXPECT_NE(text.out.find("\n      Model Name: Mac mini\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n      Chip: Apple M2\n"), std::string::npos);

    // An unsupported data type fails while the simulator still answers; the last run asks for a
    // supported one after it has stopped, so the two failures have separate causes.
    EXPECT_EQ(run<SystemProfilerTool>({"SPDisplaysDataType"}, server.socket()).status, 1);
    server.stop();
    EXPECT_EQ(run<SystemProfilerTool>({"SPHardwareDataType", "-json"}, server.socket()).status, 1);
}

}  // namespace
}  // namespace quillmar::platform
