/*
 * Checks how DockRecentAppsPreference reads and changes the Dock's recent apps section through
 * command-line tools. ScriptedTools records each command, lets a test answer it through override_,
 * and otherwise passes it to a simulated Dock over an in-memory store. The tests follow apply()
 * through its writes, the read back and the restart, and fail one of these steps at a time to see
 * what is kept and what is undone.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Conveniences/DockRecentAppsPreference.h"

namespace quillmar::utilities::conveniences {
namespace {

using Pref = DockRecentAppsPreference;

// The simulated dock with every command recorded, and a way to make chosen commands fail or
// to bend what a read gives back.
struct ScriptedTools final : DockPreferenceTools {
    platform::InMemoryDefaultsStore domain;
    // Built over domain, which therefore has to be declared first. Tests set values in domain to
    // give the simulated Dock a starting state.
    SimulatedDockPreferenceTools simulated{domain};
    std::vector<std::string> commands;
    std::function<std::optional<Result>(const std::string& command)> override_;

    Result run(const std::string& program, const std::vector<std::string>& arguments) override {
        std::string command = program;
        for (const auto& argument : arguments) command += " " + argument;
        // Recorded before override_ is asked, so a command that a test makes fail still counts as
        // run.
        commands.push_back(command);
        if (override_) {
            if (auto result = override_(command)) return *result;
        }
        return simulated.run(program, arguments);
    }
};

TEST(DockRecentAppsPreferenceTest, ReadsTheSectionAndItsLength) {
    struct Case {
        std::optional<std::string> shown, count;
        Pref::State expected;
    };
    // Lengths are held to 0 through 20, so 35 reads as 20 and -2 as 0. A missing or unreadable
    // length reads as 3, and a missing show-recents reads as hidden.
    const std::vector<Case> cases = {
        {"1", "5", {true, 5}},           {"TRUE", "35", {true, 20}}, {"Yes", "-2", {true, 0}},
        {"0", std::nullopt, {false, 3}}, {"no", "+7", {false, 7}},   {std::nullopt, "abc", {false, 3}},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        tools.override_ = [&](const std::string& command) -> std::optional<DockPreferenceTools::Result> {
            // The match is on the end of the joined command. Anything that is not the show-recents
            // read gets the length answer, which suffices because readState() is all that runs
            // here.
            const bool shownRead = command.ends_with("read com.apple.dock show-recents");
            const auto& value = shownRead ? c.shown : c.count;
            if (!value) return DockPreferenceTools::Result{1, "does not exist"};
            return DockPreferenceTools::Result{0, *value};
        };
        EXPECT_EQ(Pref(tools).readState(), c.expected) << c.shown.value_or("-") << " " << c.count.value_or("-");
    }
}

TEST(DockRecentAppsPreferenceTest, AppliesReadsBackAndRestartsTheDock) {
    ScriptedTools tools;
    Pref pref(tools);
    EXPECT_EQ(pref.apply(5), (Pref::ApplyResult{true, true}));
    EXPECT_EQ(pref.readState(), (Pref::State{true, 5}));
    EXPECT_EQ(tools.simulated.restartCount(), 1);

    // Zero hides the section and leaves the stored length alone.
    tools.commands.clear();
    EXPECT_EQ(pref.apply(0), (Pref::ApplyResult{true, true}));
    EXPECT_EQ(pref.readState(), (Pref::State{false, 5}));
    // The single write is the one that hides the section. A second would mean the length 5 had
    // been touched, and showing the section again could not bring it back.
    EXPECT_EQ(std::count_if(tools.commands.begin(), tools.commands.end(),
                            [](const std::string& c) { return c.find(" write ") != std::string::npos; }),
              1);

    // Out of range: nothing runs.
    tools.commands.clear();
    // One past either end of 0 to 20. Such a value is refused, not clamped as it is when read.
    EXPECT_EQ(pref.apply(21), Pref::ApplyResult{});
    EXPECT_EQ(pref.apply(-1), Pref::ApplyResult{});
    EXPECT_TRUE(tools.commands.empty());
}

TEST(DockRecentAppsPreferenceTest, AChangeThatDoesNotReadBackIsRolledBack) {
    ScriptedTools tools;
    tools.domain.setValue("show-recents", true);
    tools.domain.setValue("show-recent-count", 8);
    int countReads = 0;
    tools.override_ = [&](const std::string& command) -> std::optional<DockPreferenceTools::Result> {
        // The first length read passes through and sees the 8 to go back to. The second, after the
        // write of 5, is told 4, so the change counts as not taken. The && keeps other commands
        // from advancing the counter.
        if (command.ends_with("read com.apple.dock show-recent-count") && ++countReads == 2) {
            return DockPreferenceTools::Result{0, "4"};
        }
        return std::nullopt;
    };
    Pref pref(tools);
    EXPECT_EQ(pref.apply(5), Pref::ApplyResult{});
    tools.override_ = nullptr;
    EXPECT_EQ(pref.readState(), (Pref::State{true, 8}));
    // The Dock is restarted only after the change has read back, so a rolled back one never
    // disturbs it.
    EXPECT_EQ(tools.simulated.restartCount(), 0);

    // A failed length write changes nothing; a failed restart keeps the saved change.
    tools.override_ = [](const std::string& command) -> std::optional<DockPreferenceTools::Result> {
        if (command.find("write com.apple.dock show-recent-count") != std::string::npos) {
            return DockPreferenceTools::Result{1, "denied"};
        }
        return std::nullopt;
    };
    EXPECT_EQ(pref.apply(6), Pref::ApplyResult{});
    tools.override_ = [](const std::string& command) -> std::optional<DockPreferenceTools::Result> {
        if (command.starts_with("/usr/bin/killall")) return DockPreferenceTools::Result{1, "no process"};
        return std::nullopt;
    };
    // The first flag says the change was saved, the second that the Dock restarted. Without the
    // restart the new length is stored but the running Dock has not picked it up.
    EXPECT_EQ(pref.apply(6), (Pref::ApplyResult{true, false}));
    EXPECT_EQ(pref.readState(), (Pref::State{true, 6}));
}

TEST(DockRecentAppsPreferenceTest, ARealDesktopHasNoDockToChange) {
    UnavailableDockPreferenceTools tools;
    Pref pref(tools);
    EXPECT_EQ(pref.apply(5), Pref::ApplyResult{});
    // With no tools to answer, the state falls back to hidden with a length of 3, the same
    // defaults as for missing keys.
    EXPECT_EQ(pref.readState(), (Pref::State{false, 3}));
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
