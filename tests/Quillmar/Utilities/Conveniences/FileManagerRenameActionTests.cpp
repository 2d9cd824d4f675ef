// The rename offered in the desktop file managers' menus: the entries written in a private home
// and taken away again, each run the way its file manager runs it, and the user's own list of
// file-manager window classes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/filemanager/FileManagerRenameAction.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// Runs `argv` with `variable` set to `value` in the environment and waits; no shell between.
int run(const std::vector<std::string>& argv, const std::string& variable, const std::string& value) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(variable.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop entry's Exec value as the file managers read it: the key's string escapes undone,
// then split into arguments at blanks outside double quotes, a backslash in quotes taking the
// next character, %% a percent sign anywhere and the field code %f (outside quotes) the one
// selected item as one argument.
std::vector<std::string> execArguments(const std::string& value, const std::string& item) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, started = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
                current += unescaped[++i];
            } else if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = started = true;
        } else if (c == ' ') {
            if (started) args.push_back(current);
            current.clear();
            started = false;
        } else if (c == '%' && i + 1 < unescaped.size()) {
            const char code = unescaped[++i];
            if (code == '%') current += '%';
            if (code == 'f') current += item;
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (started) args.push_back(current);
    return args;
}

class FileManagerRenameActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A stand-in for the app in a folder whose name a shell would read as code: it writes
        // the arguments it was given, one a line... as NUL-separated bytes.
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n";
        fs::permissions(program, fs::perms::owner_all);
        ::setenv("RECORD", (folder / "record").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("RECORD"); }

    std::vector<std::string> recorded() { return split(contentOf(folder / "record"), '\0'); }

    testing::TempDir folder;
    fs::path home = folder / "home";
    fs::path program = folder / "it's $(touch pwned) `x` \"app\" 100%" / "Quillmar";
    FileManagerRenameAction action{home, program};
};

TEST_F(FileManagerRenameActionTest, TheEntriesComeWithTheSwitchAndGoWithIt) {
    const std::vector<fs::path> expected{
        home / ".local/share/nautilus/scripts/Rename with Quillmar",
        home / ".local/share/nemo/scripts/Rename with Quillmar",
        home / ".config/caja/scripts/Rename with Quillmar",
        home / ".local/share/file-manager/actions/quillmar-rename.desktop",
    };
    EXPECT_EQ(action.entryPaths(), expected);
    EXPECT_FALSE(fs::exists(home)) << "nothing is written before the switch goes on";

    ASSERT_EQ(action.install().error, std::nullopt);
    for (const auto& path : expected) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::is_regular_file(path));
        const bool script = path.extension() != ".desktop";
        EXPECT_EQ(::access(path.c_str(), X_OK) == 0, script);
    }
    // A second install replaces its own copies; nothing is left over.
    ASSERT_EQ(action.install().error, std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(expected[0].parent_path()), fs::directory_iterator()), 1);

    // The user's own entry of the same name in one folder stays when the switch goes off.
    std::ofstream(expected[1]) << "#!/bin/sh\necho mine\n";
    ASSERT_EQ(action.remove(), std::nullopt);
    EXPECT_FALSE(fs::exists(expected[0]));
    EXPECT_EQ(contentOf(expected[1]), "#!/bin/sh\necho mine\n");
    EXPECT_FALSE(fs::exists(expected[2]));
    EXPECT_FALSE(fs::exists(expected[3]));
    // Removing what is gone already is fine.
    EXPECT_EQ(action.remove(), std::nullopt);
}

// Switching on beside the user's own script of the same name (and a link someone put there):
// theirs stay as they are and are named; the other places get ours; switching off removes ours
// only.
TEST_F(FileManagerRenameActionTest, TheUsersOwnEntriesOfTheSameNameAreLeftAndNamed) {
    const auto paths = action.entryPaths();
    const std::string mine = "#!/bin/sh\necho mine\n";
    fs::create_directories(paths[0].parent_path());
    std::ofstream(paths[0]) << mine;
    fs::create_directories(paths[2].parent_path());
    fs::create_symlink(folder / "elsewhere", paths[2]);

    const auto installed = action.install();
    ASSERT_EQ(installed.error, std::nullopt);
    EXPECT_EQ(installed.keptOwn, (std::vector<fs::path>{paths[0], paths[2]}));
    EXPECT_EQ(contentOf(paths[0]), mine);
    EXPECT_TRUE(fs::is_symlink(paths[2]));
    EXPECT_FALSE(fs::exists(folder / "elsewhere")) << "a link is never followed";
    EXPECT_TRUE(fs::is_regular_file(paths[1]));
    EXPECT_TRUE(fs::is_regular_file(paths[3]));

    ASSERT_EQ(action.remove(), std::nullopt);
    EXPECT_EQ(contentOf(paths[0]), mine);
    EXPECT_TRUE(fs::is_symlink(paths[2]));
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_FALSE(fs::exists(paths[3]));
}

TEST_F(FileManagerRenameActionTest, TheScriptsHandTheOneSelectedItemOverAsOneArgument) {
    ASSERT_EQ(action.install().error, std::nullopt);
    const std::string nasty = (folder / "a b'c\"d $(touch pwned) `id` %f;*").string();
    struct Case {
        const char* folder;
        const char* variable;
        std::string selection;
        std::string handedOver;
    };
    const Case cases[] = {
        {".local/share/nautilus/scripts", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", nasty + "\n", nasty},
        {".local/share/nemo/scripts", "NEMO_SCRIPT_SELECTED_FILE_PATHS", "/home/u/report.txt\n", "/home/u/report.txt"},
        {".config/caja/scripts", "CAJA_SCRIPT_SELECTED_FILE_PATHS", "/home/u/a\n/home/u/b\n", ""},  // two items
        {".local/share/nautilus/scripts", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", "", ""},           // none (not local)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + std::string(" ") + c.selection);
        fs::remove(folder / "record");
        EXPECT_EQ(run({(home / c.folder / "Rename with Quillmar").string()}, c.variable, c.selection), 0);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"--rename", c.handedOver}));
    }
    EXPECT_FALSE(fs::exists(folder / "pwned")) << "a path was run as shell text";
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// The value of `key` in the action's file, as written.
std::optional<std::string> actionValue(const fs::path& home, const std::string& key) {
    const std::string text = contentOf(home / ".local/share/file-manager/actions/quillmar-rename.desktop");
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

TEST_F(FileManagerRenameActionTest, TheActionsExecGivesTheProgramAndTheItemAsTheyAre) {
    ASSERT_EQ(action.install().error, std::nullopt);
    EXPECT_EQ(actionValue(home, "SelectionCount"), "=1");
    const auto exec = actionValue(home, "Exec");
    ASSERT_TRUE(exec);
    const std::string item = (folder / "my \"file\" $HOME.txt").string();
    const auto args = execArguments(*exec, item);
    ASSERT_EQ(args.size(), 5u) << *exec;
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[4], item) << "the item as one argument, never inside the shell's line";
    // Run as the file manager runs it: the arguments straight to the program.
    EXPECT_EQ(run(args, "UNUSED", ""), 0);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"--rename", item}));
    EXPECT_FALSE(fs::exists(folder / "pwned")) << "the app's path was run as shell text";
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// Uninstalling cannot enter the users' homes: once the app is gone, the action is not shown by
// the file managers that look (TryExec), and whichever entry is run takes every entry of its own
// away instead of calling a program that is not there; the user's own of the same name stays.
TEST_F(FileManagerRenameActionTest, OnceTheAppIsGoneAnEntryRunTakesTheEntriesAway) {
    const auto paths = action.entryPaths();
    const std::string mine = "#!/bin/sh\necho mine\n";
    for (const auto& [how, entry] :
         std::vector<std::pair<std::string, fs::path>>{{"a script", paths[1]}, {"the action", paths[3]}}) {
        SCOPED_TRACE(how);
        fs::create_directories(paths[0].parent_path());
        std::ofstream(paths[0]) << mine;
        ASSERT_EQ(action.install().error, std::nullopt);
        EXPECT_EQ(actionValue(home, "TryExec"), program.string());
        ASSERT_TRUE(fs::exists(program));
        const fs::path kept = program.string() + ".kept";
        fs::rename(program, kept);

        fs::remove(folder / "record");
        if (entry == paths[3])
            EXPECT_EQ(run(execArguments(*actionValue(home, "Exec"), "/home/u/a.txt"), "UNUSED", ""), 0);
        else
            EXPECT_EQ(run({entry.string()}, "NEMO_SCRIPT_SELECTED_FILE_PATHS", "/home/u/a.txt\n"), 0);
        EXPECT_FALSE(fs::exists(folder / "record")) << "nothing was run";
        for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_FALSE(fs::exists(paths[i])) << paths[i];
        EXPECT_EQ(contentOf(paths[0]), mine);
        EXPECT_FALSE(fs::exists(folder / "pwned"));
        fs::rename(kept, program);
    }
}

TEST(FileManagerWindowClasses, TheUsersListReplacesTheCommonOnesOnlyWhenItNamesSome) {
    const auto common = fileManagerWindowClasses(commonFileManagers());
    ASSERT_FALSE(common.empty());
    using List = std::optional<std::vector<std::string>>;
    const std::pair<List, std::vector<std::string>> cases[] = {
        {std::nullopt, common},
        {List(std::vector<std::string>{}), common},
        {List(std::vector<std::string>{""}), common},
        {List(std::vector<std::string>{"Thunar", "", "pcmanfm"}), {"Thunar", "pcmanfm"}},
    };
    for (const auto& [configured, expected] : cases)
        EXPECT_EQ(configuredFileManagerWindowClasses(configured, commonFileManagers()), expected);
}

}  // namespace
}  // namespace quillmar::platform
