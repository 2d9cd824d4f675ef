// The systemd units of the product's launchd jobs, against the golden files beside this test
// (QUILLMAR_UPDATE_GOLDEN=1 rewrites them from the current generator), and the rules by which
// a job's values go into a unit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/launchd/SystemdUnits.h"

namespace quillmar::platform {
namespace {

const std::filesystem::path kGolden = QUILLMAR_GOLDEN_DIR;
const std::filesystem::path kDefinitions = QUILLMAR_LAUNCHD_DIR;

// A file that cannot be opened reads as an empty string, with no error raised, which is why
// expectGolden asks first whether the file exists. Binary mode keeps the bytes as stored, so line
// ends are compared too.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the exact value "1" rewrites the file. That branch returns before any comparison, so a run
// with the variable set says nothing about whether the units had changed.
void expectGolden(const std::string& name, const std::string& generated) {
    const auto file = kGolden / name;
    if (const char* update = std::getenv("QUILLMAR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << generated;
        return;
    }
    // This leaves the helper only: the calling test goes on to the next unit, so one run can name
    // several missing files.
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing";
    EXPECT_EQ(generated, read(file)) << "the unit " << name << " differs from its golden file";
}

// The installer runner job as the daemon submits it ("launchctl submit … -- <program> …").
LaunchJob runnerJob() {
    const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    const std::string log = "/Library/Logs/Quillmar/update-installer-20261214-101500.log";
    LaunchJob job;
    job.label = "com.quillmar.update-installer.3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    job.programArguments = {"/usr/local/quillmar/quillmar-node", "--update-installer-runner", id,
                            "/Library/Application Support/Quillmar/Updates/Quillmar-3f2504e0.pkg", log};
    job.standardOutPath = log;
    job.standardErrorPath = log;
    return job;
}

TEST(SystemdUnitsTest, EveryJobOfTheProductHasItsGoldenUnits) {
    struct Case {
        std::string name;
        std::optional<LaunchJob> job;
    };
    std::vector<Case> cases;
    for (const char* definition : {"com.quillmar.node", "com.quillmar.update-recovery"}) {
        std::string error;
        auto job = LaunchJob::load(kDefinitions / (std::string(definition) + ".plist"), &error);
        ASSERT_TRUE(job) << error;
        cases.push_back({definition, job});
    }
    // The golden file's name leaves out the id, though the unit itself is named after the full
    // label, id included.
    cases.push_back({"com.quillmar.update-installer", runnerJob()});
    for (const auto& c : cases) {
        std::string error;
        auto units = SystemdUnits::generate(*c.job, &error);
        ASSERT_TRUE(units) << c.name << ": " << error;
        EXPECT_EQ(units->serviceName, c.job->label + ".service");
        expectGolden(c.name + ".service", units->service);
        // Both directions count: a timer for a job without a start interval fails here just as a
        // missing one does.
        EXPECT_EQ(units->timer.has_value(), c.job->startInterval.has_value()) << c.name;
        if (units->timer) {
            EXPECT_EQ(units->timerName, c.job->label + ".timer");
            expectGolden(c.name + ".timer", *units->timer);
        }
    }
}

TEST(SystemdUnitsTest, WhatTheJobSaysBecomesTheUnitsWords) {
    LaunchJob job;
    job.label = "com.example.words";
    // Each special argument stands for one quoting rule: a blank stays inside the quotes, a quote
    // or backslash gains a backslash, and $ and % are doubled, since systemd would otherwise
    // expand $HOME as a variable and read % as the start of a specifier. So 100% is written 100%%.
    job.programArguments = {"/opt/tool", "plain", "two words", "say \"hi\"", "back\\slash", "$HOME", "100%"};
    job.environment = {{"MODE", "a b"}, {"RATE", "5%"}};
    job.userName = "nobody";
    auto units = SystemdUnits::generate(job);
    ASSERT_TRUE(units);
    const std::string& text = units->service;
    EXPECT_NE(text.find("ExecStart=\"/opt/tool\" \"plain\" \"two words\" \"say \\\"hi\\\"\" \"back\\\\slash\" "
                        "\"$$HOME\" \"100%%\"\n"),
              std::string::npos)
        << text;
    // The quotes enclose the whole assignment, name included; without them systemd would split at
    // the blank and take b for a separate assignment.
    EXPECT_NE(text.find("Environment=\"MODE=a b\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Environment=\"RATE=5%%\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User=nobody\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StandardOutput=null\n"), std::string::npos) << "no output path: discarded, as launchd does";
    EXPECT_EQ(text.find("Restart="), std::string::npos) << "only a job kept alive is restarted";
    EXPECT_EQ(text.find("[Install]"), std::string::npos) << "a job that does not run at load is not started at boot";
    EXPECT_EQ(text.find("TimeoutStopSec="), std::string::npos) << "no time-out of its own: systemd's default";
    job.exitTimeOut = 12;
    units = SystemdUnits::generate(job);
    ASSERT_TRUE(units);
    EXPECT_NE(units->service.find("TimeoutStopSec=12\n"), std::string::npos) << units->service;
    // Cleared so that the time-out does not carry over; the program set next does stay set for the
    // keep-alive step.
    job.exitTimeOut.reset();

    // "Program" apart from argv[0].
    job.program = "/opt/real-tool";
    units = SystemdUnits::generate(job);
    ASSERT_TRUE(units);
    // The @ prefix makes systemd run the first path and pass the second as argv[0]: /opt/real-tool
    // runs and sees itself called /opt/tool.
    EXPECT_NE(units->service.find("ExecStart=@\"/opt/real-tool\" \"/opt/tool\" \"plain\""), std::string::npos)
        << units->service;

    // Kept alive without RunAtLoad: launchd starts it at load all the same, so systemd at boot.
    job.keepAlive = true;
    units = SystemdUnits::generate(job);
    ASSERT_TRUE(units);
    EXPECT_NE(units->service.find("Restart=always\nRestartSec=1\n"), std::string::npos);
    // A zero interval turns off systemd's limit on starts, which would otherwise leave a job that
    // keeps dying stopped after a few quick restarts.
    EXPECT_NE(units->service.find("StartLimitIntervalSec=0\n"), std::string::npos) << "systemd never gives up on it";
    EXPECT_NE(units->service.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

TEST(SystemdUnitsTest, ValuesThatCannotBeWrittenIntoAUnitRefuseTheJob) {
    LaunchJob base;
    base.label = "com.example.refused";
    base.programArguments = {"/opt/tool"};
    // The unchanged job has to be accepted first, or a refusal below could come from the base and
    // not from the one value a case changes.
    ASSERT_TRUE(SystemdUnits::generate(base));
    // A unit file is read line by line, so a newline inside a value would end its directive and
    // start another: the second case would add an ExecStartPre line. The generator must return no
    // units and set an error text.
    const struct {
        const char* name;
        std::function<void(LaunchJob&)> change;
    } cases[] = {
        {"relative program", [](LaunchJob& job) { job.programArguments = {"tool"}; }},
        {"newline in an argument", [](LaunchJob& job) { job.programArguments.back() += "\nExecStartPre=/x"; }},
        {"newline in a value", [](LaunchJob& job) { job.environment["A"] = "1\n[Service]"; }},
        {"not a variable name", [](LaunchJob& job) { job.environment["A B"] = "1"; }},
        {"relative output", [](LaunchJob& job) { job.standardOutPath = "log.txt"; }},
        {"output path with a newline", [](LaunchJob& job) { job.standardErrorPath = "/var/log/x\nUser=root"; }},
    };
    for (const auto& c : cases) {
        LaunchJob job = base;
        c.change(job);
        std::string error;
        EXPECT_FALSE(SystemdUnits::generate(job, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace quillmar::platform
