// The install command on a throwaway copy of this machine's "/" (an overlay in a mount and PID
// namespace of the test's own): what `scripts/install` lays out, its refusals, a second run,
// the installed set-group-ID app used by a normal user on a desktop of the test's own, and
// `scripts/uninstall` leaving the root exactly as it was. Skipped, saying why, where the
// machine allows no such namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Quillmar/Shell/DesktopSession.h"
#include "tests/scripts/TypedKeys.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/OverlayRoot.h"
#include "tests/support/SwitchableUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kApp = "/Applications/Quillmar.app/Contents/MacOS/Quillmar";
constexpr const char* kRecoveryApp = "/Applications/Quillmar-Recovery.app/Contents/MacOS/QuillmarRecovery";
constexpr const char* kSocket = "/tmp/quillmar_daemon.sock";

// One entry of the overlay's upper folder: what it is, its owner and mode, and for a file or
// link what it holds.
struct Entry {
    char type = '?';  // d, f, l, or w for a whiteout (a file the overlay hides)
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string content;

    bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

// What stands at `path`, without following a link; absent when nothing does.
std::optional<Entry> entryAt(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    entry.uid = info.st_uid;
    entry.gid = info.st_gid;
    std::error_code error;
    if (S_ISDIR(info.st_mode)) {
        entry.type = 'd';
    } else if (S_ISLNK(info.st_mode)) {
        entry.type = 'l';
        entry.content = fs::read_symlink(path, error).string();
    } else if (S_ISCHR(info.st_mode) && info.st_rdev == ::makedev(0, 0)) {
        entry.type = 'w';
    } else if (S_ISREG(info.st_mode)) {
        entry.type = 'f';
        entry.content = readFile(path);
    }
    return entry;
}

Listing listing(const fs::path& upper) {
    Listing found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(upper, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (auto entry = entryAt(it->path()))
            found["/" + it->path().lexically_relative(upper).string()] = std::move(*entry);
    }
    return found;
}

// How `after` differs from `before`, as lines to show. What the overlay merely copied up (the
// machine has it alike: type, owner, mode and content) changes nothing anyone sees. The account
// tools keep the previous version of each account file ("/etc/group-"): that backup follows
// every change by design, so only that it is there counts.
std::vector<std::string> differences(const Listing& before, const Listing& after) {
    const auto accountBackup = [](const std::string& path) {
        return path.starts_with("/etc/") && path.ends_with("-") && path.find('/', 5) == std::string::npos;
    };
    const auto same = [&](const std::string& path, const Entry& was, const Entry& is) {
        return was == is || (accountBackup(path) && was.type == is.type);
    };
    std::vector<std::string> changes;
    for (const auto& [path, entry] : after) {
        const auto old = before.find(path);
        if (old == before.end()) {
            const auto machine = entryAt(path);
            if (!machine || !same(path, *machine, entry)) changes.push_back("added " + path);
        } else if (!same(path, old->second, entry)) {
            changes.push_back("changed " + path);
        }
    }
    for (const auto& [path, entry] : before) {
        if (!after.contains(path)) changes.push_back("removed " + path);
    }
    return changes;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// What a desktop entry says for `key` ("Name", "Name[ko]" …) in its main group.
std::optional<std::string> desktopValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    bool main = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) main = line == "[Desktop Entry]";
        if (main && line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

class InstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { enter({}); }

    // Makes the throwaway root, with `placed` (folders of the test's) where the machine's were.
    // Skips, saying why, where it cannot be made.
    void enter(const std::vector<OverlayRoot::Placement>& placed) {
        if (const auto why = OverlayRoot::unavailable()) GTEST_SKIP() << *why;
        std::vector<fs::path> shared{QUILLMAR_SOURCE_DIR};
        const fs::path build = fs::canonical(QUILLMAR_TEST_BUILD_DIR);
        if (build.lexically_relative(QUILLMAR_SOURCE_DIR).string().starts_with("..")) shared.push_back(build);
        const auto user = SwitchableUser::nobody();
        if (!user) GTEST_SKIP() << "this machine has no account \"nobody\" to be the normal user";
        user_ = *user;
        root_.emplace(folder_.path(), shared, placed);
        if (root_->failure()) GTEST_SKIP() << "no mount namespace over an overlay of \"/\" here: " << *root_->failure();
    }

    OverlayRoot& root() { return *root_; }
    // A path inside, as this process reaches it.
    fs::path at(const fs::path& inside) const { return root_->outside(inside); }
    struct stat statOf(const fs::path& inside) const {
        struct stat info {};
        EXPECT_EQ(::lstat(at(inside).c_str(), &info), 0) << inside;
        return info;
    }
    std::optional<gid_t> groupID(const std::string& name) {
        const auto found = root_->run({"getent", "group", name});
        if (found.status != 0) return std::nullopt;
        const auto fields = found.output.find(':', found.output.find(':') + 1);
        return static_cast<gid_t>(std::stoul(found.output.substr(fields + 1)));
    }

    OverlayRoot::Result install(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> command{(fs::path(QUILLMAR_SOURCE_DIR) / "scripts/install").string(), "--user",
                                         user_.name};
        command.insert(command.end(), extra.begin(), extra.end());
        return root_->run(command, buildEnvironment(), 20min);
    }
    OverlayRoot::Result uninstall() {
        return root_->run({(fs::path(QUILLMAR_SOURCE_DIR) / "scripts/uninstall").string()}, buildEnvironment());
    }
    // The install builds the product first when this build folder is behind its sources; the
    // compiler cache stays off so that such a build writes only into the build folder (shared
    // with the machine, not part of the root the checks compare) and a refusal leaves nothing.
    std::map<std::string, std::string> buildEnvironment() const {
        return {{"QUILLMAR_BUILD_DIR", QUILLMAR_TEST_BUILD_DIR},
                {"HOME", "/root"},
                {"SUDO_USER", user_.name},
                {"CCACHE_DISABLE", "1"}};
    }

    // The daemon's process, as its job reports it; 0 while it does not run.
    long daemonProcess() {
        const auto shown = root_->run({"/bin/launchctl", "print", "system/com.quillmar.node"});
        const auto at = shown.output.find("pid = ");
        if (shown.status != 0 || at == std::string::npos) return 0;
        return std::stol(shown.output.substr(at + 6));
    }

    TempDir folder_;
    SwitchableUser user_;
    std::optional<OverlayRoot> root_;
};

// Root copies the files its builder staged and lays them out: only plain files, folders and links
// to what the stage itself holds pass the look it takes before the copy and again on its own copy,
// and whatever else is there is named. A FIFO would hang the copy; a link out of the stage would
// have root lay out what the builder may not read.
TEST(InstallStaging, OnlyFilesFoldersAndLinksToWhatTheStageHoldsPass) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& bin)> plant;  // false: this machine cannot make it
        std::string refusal;                             // empty: the stage passes
    };
    const std::vector<Case> cases{
        {"files, folders and links inside",
         [](const fs::path& bin) {
             fs::create_symlink("quillmar-node", bin / "node");
             fs::create_symlink("/Applications/Quillmar.app/Contents", bin / "contents");
             return true;
         },
         ""},
        {"a FIFO", [](const fs::path& bin) { return ::mkfifo((bin / "pipe").c_str(), 0600) == 0; },
         "/usr/local/bin/pipe is neither a file, a folder nor a link"},
        {"a socket",
         [](const fs::path& bin) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, (bin / "socket").c_str(), sizeof address.sun_path - 1);
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         "/usr/local/bin/socket is neither a file, a folder nor a link"},
        {"a device",
         [](const fs::path& bin) { return ::mknod((bin / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
         "/usr/local/bin/null is neither a file, a folder nor a link"},
        {"a link out of the stage",
         [](const fs::path& bin) {
             fs::create_symlink("../../../../etc/shadow", bin / "shadow");
             return true;
         },
         "/usr/local/bin/shadow leads out of the staged files (../../../../etc/shadow)"},
        {"an absolute link to what the stage does not hold",
         [](const fs::path& bin) {
             fs::create_symlink("/etc/shadow", bin / "shadow");
             return true;
         },
         "/usr/local/bin/shadow leads to nothing the staged files hold (/etc/shadow)"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const fs::path stage = folder / "stage";
        const fs::path bin = stage / "usr/local/bin";
        fs::create_directories(bin);
        fs::create_directories(stage / "Applications/Quillmar.app/Contents/MacOS");
        std::ofstream(bin / "quillmar-node") << "the daemon\n";
        if (!c.plant(bin)) {
            std::cout << "skipped \"" << c.what << "\": " << std::strerror(errno) << "\n";
            continue;
        }
        ChildProcess check("/bin/bash",
                           {"-c", "script_name=install; source \"$0\"; staged_entries_are_plain \"$1\"",
                            QUILLMAR_SOURCE_DIR "/scripts/install-lib.sh", stage.string()},
                           {{"PATH", "/usr/bin:/bin"}}, folder / "check.log");
        const auto status = check.waitForExit(60s);
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(*status, c.refusal.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(readFile(folder / "check.log"), c.refusal.empty() ? "" : c.refusal + "\n") << c.what;
    }
}

// Whether anything below `folder` holds `text`, without following a link.
bool holds(const fs::path& folder, const std::string& text) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink() && readFile(it->path()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Root takes the builder's staged files while the builder swaps one of their folders for a link
// to a folder only root may read, and back, as fast as it can: root's copy may be refused, but
// it never holds a file from outside the stage.
TEST(InstallStaging, RootsCopyNeverReadsThroughAFolderTheBuilderSwapsForALink) {
    const auto builder = SwitchableUser::nobody();
    if (!builder) GTEST_SKIP() << "needs root and the account \"nobody\" to be the builder";
    TempDir folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path stage = folder / "stage";
    const fs::path swapped = stage / "usr/share/quillmar";
    const fs::path secret = folder / "root-only";
    fs::create_directories(swapped);
    fs::create_directories(secret);
    fs::permissions(secret, fs::perms::owner_all);
    for (int i = 0; i < 300; ++i) {
        writeFile(swapped / ("part-" + std::to_string(i)), "the product's\n");
        writeFile(secret / ("part-" + std::to_string(i)), "root's alone\n", 0600);
    }
    ASSERT_EQ(::system(("chown -R " + std::to_string(builder->uid) + " " + stage.string()).c_str()), 0);

    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        if (!builder->become() || ::chdir(swapped.parent_path().c_str()) != 0) ::_exit(1);
        for (long i = 0; i < 50'000'000; ++i) {
            ::rename("quillmar", "quillmar.away");
            ::symlink(secret.c_str(), "quillmar");
            ::unlink("quillmar");
            ::rename("quillmar.away", "quillmar");
        }
        ::_exit(0);
    }
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        const fs::path work = folder / ("work-" + std::to_string(round));
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all);
        const auto as = builder->command({});
        std::vector<std::string> arguments{"-c", "script_name=install; source \"$0\"; take_staged_files \"$@\"",
                                           QUILLMAR_SOURCE_DIR "/scripts/install-lib.sh", stage.string(),
                                           work.string()};
        arguments.insert(arguments.end(), as.begin(), as.end());
        ChildProcess take("/bin/bash", arguments, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, folder / "take.log");
        const auto status = take.waitForExit(120s);
        ASSERT_TRUE(status) << "root's copy did not finish";
        EXPECT_TRUE(*status == 0 || *status == 1) << *status;
        if (*status != 0) ++refused;
        EXPECT_FALSE(holds(work, "root's alone")) << "round " << round << ": root's copy read through the link";
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    std::cout << refused << " of 20 copies refused while the folder was swapped\n";
}

// The install's steps that read what the builder can change always end, and leave nothing
// behind: a FIFO that an install rule copies is refused before anything is copied, and a step
// that hangs all the same (a FIFO the rule's own code reads) is ended by the install's time-out
// and said. Run on a small product of the test's own, by the install script of this checkout.
TEST(InstallStaging, AFifoInTheCheckoutIsRefusedAndAStepThatHangsIsEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "the install runs as root";
    struct Case {
        const char* what;
        const char* extraRule;  // besides a file and the desktop entry
        const char* fifo;       // which file of the checkout is a FIFO
        std::string said;
    };
    const std::vector<Case> cases{
        {"a FIFO an install rule copies", "", "entry.desktop", "/checkout/entry.desktop is not a plain file"},
        {"a FIFO the rule's code reads",
         "install(CODE \"file(READ \\\"${CMAKE_CURRENT_SOURCE_DIR}/held\\\" text)\" "
         "COMPONENT desktop)\n",
         "held", "--component desktop did not finish within 15 s"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const fs::path checkout = folder / "checkout";
        fs::create_directories(checkout / "scripts");
        for (const char* script : {"install", "install-lib.sh", "common.sh"})
            fs::copy_file(fs::path(QUILLMAR_SOURCE_DIR) / "scripts" / script, checkout / "scripts" / script);
        writeFile(checkout / "scripts/bootstrap", "#!/bin/sh\nexit 0\n", 0755);
        writeFile(checkout / "CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.20)\nproject(SmallProduct NONE)\n"
                  "add_custom_target(quillmar-product)\n"
                  "install(FILES readme.txt DESTINATION /usr/local/quillmar COMPONENT node)\n"
                  "install(FILES entry.desktop DESTINATION /usr/share/applications COMPONENT desktop)\n" +
                      std::string(c.extraRule));
        writeFile(checkout / "readme.txt", "the product\n");
        if (std::string(c.fifo) != "entry.desktop") writeFile(checkout / "entry.desktop", "[Desktop Entry]\n");
        const fs::path fifo = checkout / c.fifo;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
        const fs::path target = folder / "target";
        writeFile(target / "etc/group", "root:x:0:\n");
        fs::create_directories(folder / "tmp");

        ChildProcess install("/bin/bash", {(checkout / "scripts/install").string(), "--root", target.string()},
                             {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                              {"HOME", folder.path().string()},
                              {"TMPDIR", (folder / "tmp").string()},
                              {"QUILLMAR_BUILD_DIR", (folder / "build").string()},
                              {"QUILLMAR_INSTALL_TIMEOUT", "15"}},
                             folder / "install.log");
        const auto status = install.waitForExit(10min);
        // Whatever still waits on the FIFO goes on (and ends) once a writer comes and goes.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_LT(writer, 0) << c.what << ": something still waits on the FIFO";
        if (writer >= 0) ::close(writer);
        ASSERT_TRUE(status) << c.what << ": the install hangs\n" << readFile(folder / "install.log");
        const std::string said = readFile(folder / "install.log");
        EXPECT_EQ(*status, 1) << c.what << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << "\n" << said;
        EXPECT_NE(said.find("nothing was installed"), std::string::npos) << c.what << "\n" << said;
        EXPECT_TRUE(fs::is_empty(folder / "tmp")) << c.what << ": a staging folder was left behind";
        std::vector<std::string> atTarget;
        for (const auto& entry : fs::recursive_directory_iterator(target))
            atTarget.push_back(entry.path().lexically_relative(target).string());
        std::sort(atTarget.begin(), atTarget.end());
        EXPECT_EQ(atTarget, (std::vector<std::string>{"etc", "etc/group"})) << c.what;
    }
}

TEST_F(InstallEndToEnd, LaysOutTheProductAndUninstallLeavesTheRootAsItWas) {
    const Listing before = listing(root().upper());

    // Refusals change nothing: not root, and a folder on the way that a user can change (where
    // a link of theirs could send root's writes anywhere).
    const auto notRoot = root().run(user_.command({QUILLMAR_SOURCE_DIR "/scripts/install"}));
    EXPECT_NE(notRoot.status, 0);
    EXPECT_NE(notRoot.output.find("must run as root"), std::string::npos) << notRoot.output;
    ASSERT_EQ(root().run({"chown", user_.name, "/usr/local/bin"}).status, 0);
    const auto planted = install();
    EXPECT_NE(planted.status, 0);
    EXPECT_NE(planted.output.find("/usr/local/bin can be changed by someone other than root; nothing was installed"),
              std::string::npos)
        << planted.output;
    ASSERT_EQ(root().run({"chown", "root", "/usr/local/bin"}).status, 0);
    EXPECT_EQ(joined(differences(before, listing(root().upper()))), "") << "a refused install left something";

    const auto installed = install();
    ASSERT_EQ(installed.status, 0) << installed.output;

    // The group, and the apps set-group-ID to it with their signatures beside them.
    const auto group = groupID("quillmar");
    ASSERT_TRUE(group) << "no group \"quillmar\"";
    for (const char* program : {kApp, kRecoveryApp}) {
        const auto info = statOf(program);
        EXPECT_EQ(info.st_uid, 0u) << program;
        EXPECT_EQ(info.st_gid, *group) << program;
        EXPECT_EQ(info.st_mode & 07777, 02755u) << program;
        EXPECT_TRUE(fs::is_regular_file(at(std::string(program) + ".qmsig"))) << program;
    }
    const auto key = statOf("/usr/local/quillmar/trust/publisher.pub");
    EXPECT_EQ(key.st_uid, 0u);
    EXPECT_EQ(key.st_mode & 07777, 0644u);
    EXPECT_TRUE(fs::is_regular_file(at("/Applications/Quillmar.app/Contents/MacOS/Resources/battery.qmsig")));

    // The battery helper, installed from the bundle with its rule where Linux's sudo reads it:
    // root's, 0440, a name sudo does not skip, accepted by visudo and honoured by sudo.
    const auto rule = statOf("/etc/sudoers.d/battery");
    EXPECT_EQ(rule.st_uid, 0u);
    EXPECT_EQ(rule.st_gid, 0u);
    EXPECT_EQ(rule.st_mode & 07777, 0440u);
    EXPECT_EQ(root().run({"visudo", "-c", "-q", "-f", "/etc/sudoers.d/battery"}).status, 0);
    const auto permitted =
        root().run({"sudo", "-n", "-l", "-U", user_.name, "/usr/local/quillmar/smc", "-k", "CHIE", "-r"});
    EXPECT_EQ(permitted.status, 0) << permitted.output;
    EXPECT_TRUE(fs::is_regular_file(at("/usr/local/quillmar/battery")));

    // In the desktop's menu, and on the user's PATH.
    const std::string entry = readFile(at("/usr/share/applications/com.fernhollow.Quillmar.desktop"));
    EXPECT_EQ(desktopValue(entry, "Name"), "Quillmar");
    EXPECT_TRUE(desktopValue(entry, "Name[ko]"));
    EXPECT_EQ(desktopValue(entry, "Exec"), kApp);
    EXPECT_EQ(desktopValue(entry, "Icon"), "com.fernhollow.Quillmar");
    EXPECT_NE(desktopValue(entry, "Categories").value_or("").find("System;"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(at("/usr/share/icons/hicolor/scalable/apps/com.fernhollow.Quillmar.svg")));
    const auto found = root().run(user_.command({"/bin/sh", "-c", "command -v quillmar"}));
    EXPECT_EQ(found.output, "/usr/local/bin/quillmar\n");
    EXPECT_EQ(fs::read_symlink(at("/usr/local/bin/quillmar")), kApp);

    // The daemon runs from its job, and its socket is open to the group alone.
    ASSERT_TRUE(eventually([&] { return daemonProcess() > 0; }, 60s)) << readFile(at("/var/log/quillmar-node.log"));
    ASSERT_TRUE(eventually([&] { return fs::exists(at(kSocket)); }, 60s)) << readFile(at("/var/log/quillmar-node.log"));
    const auto socket = statOf(kSocket);
    EXPECT_EQ(socket.st_gid, *group);
    EXPECT_EQ(socket.st_mode & 0777, 0660u);

    // A second run finds everything in place: nothing of the install changes and the daemon
    // keeps running as it was.
    const long daemon = daemonProcess();
    const std::string manifest = readFile(at("/var/lib/quillmar/install-manifest"));
    EXPECT_NE(manifest.find("file\t" + std::string(kApp) + "\n"), std::string::npos) << manifest;
    const auto again = install();
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(readFile(at("/var/lib/quillmar/install-manifest")), manifest);
    EXPECT_EQ(daemonProcess(), daemon);

    const auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(joined(differences(before, listing(root().upper()))), "") << removed.output;
    EXPECT_EQ(root().run({"pgrep", "-f", "quillmar-node"}).status, 1) << "the daemon still runs";
    const auto twice = uninstall();
    EXPECT_EQ(twice.status, 0) << twice.output;
    EXPECT_NE(twice.output.find("not installed"), std::string::npos) << twice.output;
}

// The installed product as a normal user meets it: the set-group-ID app from PATH, on a desktop
// of theirs, with a mouse whose battery runs low and a USB stick with a file held open on it.
// The user's side runs as that user inside the root (InstalledApp below); the fakes that need
// root are laid out first, and the uninstall afterwards leaves the root as it was.
TEST_F(InstallEndToEnd, TheInstalledAppServesANormalUserOnTheirDesktop) {
    if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    const Listing before = listing(root().upper());
    const auto installed = install();
    ASSERT_EQ(installed.status, 0) << installed.output;

    // The kernel's view of a wireless mouse at 5 %, and a stick (an ext4 image on a loop
    // device) mounted where the desktop mounts a user's removable disks.
    const std::string mouse = "/sys/class/power_supply/hidpp_battery_0";
    const std::string stick = "/run/media/" + user_.name + "/Stick";
    const auto fakes = root().run(
        {"/bin/sh", "-c",
         "set -e; mount -t tmpfs tmpfs /sys/class/power_supply; mkdir " + mouse + "; cd " + mouse +
             "; echo Device >scope; echo 5 >capacity; echo 'Travel Mouse' >model_name; echo TM-2207 >serial_number;"
             "truncate -s 16M /tmp/stick.img; mkfs.ext4 -q -L Stick /tmp/stick.img; mkdir -p " +
             stick + "; mount -o loop /tmp/stick.img " + stick + "; chown " + user_.name + ": " + stick});
    ASSERT_EQ(fakes.status, 0) << fakes.output;

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto user =
        root().run(user_.command({self, "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=InstalledApp.DISABLED_OnTheUsersDesktop"}),
                   {{"QUILLMAR_INSTALLED_APP_STICK", stick}, {"QUILLMAR_INSTALLED_APP_MOUSE", "Travel Mouse"}}, 10min);
    EXPECT_EQ(user.status, 0) << user.output;

    root().run({"umount", stick});
    const auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(joined(differences(before, listing(root().upper()))), "") << removed.output;
}

// A laptop whose fan and battery are the kernel's, as its drivers behave: thinkpad_acpi loaded
// without fan_control=1 (every write to the fan is EPERM), a coretemp sensor, and a battery with
// start and end thresholds and charge_behaviour whose firmware keeps only some end thresholds.
// The tree is served by this process and placed where the kernel's would be inside the root,
// before the install, so the installed daemon at "/" and the user's app meet it as they would
// the machine's.
class InstalledOnAKernelLaptop : public InstallEndToEnd {
protected:
    void SetUp() override {
        if (OverlayRoot::unavailable() || !DesktopSession::available()) {
            GTEST_SKIP() << OverlayRoot::unavailable().value_or(
                "Xvfb or dbus-daemon is not installed (scripts/bootstrap)");
        }
        fan_ = sysfs_.addThinkpadFan("hwmon3", false);
        battery_ = sysfs_.addBattery("BAT0", 100, 95);
        sysfs_.keepsOnly(battery_, "charge_control_end_threshold", {80, 100});
        sysfs_.choices(battery_, "charge_behaviour", {"auto", "inhibit-charge", "force-discharge"}, "auto");
        if (const auto why = sysfs_.serve()) GTEST_SKIP() << "the fake sysfs tree cannot be mounted here: " << *why;
        enter({{sysfs_.root() / "class", "/sys/class"}, {sysfs_.root() / "devices/platform", "/sys/devices/platform"}});
    }
    // The root goes first: nothing inside is left reading a tree that is no longer served.
    void TearDown() override { root_.reset(); }

    // Sends `number` to a process inside, by its number there.
    void signal(long process, const char* number) {
        const auto sent = root().run({"kill", std::string("-") + number, std::to_string(process)});
        EXPECT_EQ(sent.status, 0) << number << " " << process << ": " << sent.output;
    }
    bool runs(long process) { return root().run({"kill", "-0", std::to_string(process)}).status == 0; }

    // The daemon's job started it again after `ended`, and its socket is back.
    bool restartedAfter(long ended) {
        return eventually(
            [&] {
                const long now = daemonProcess();
                return now > 0 && now != ended && fs::exists(at(kSocket));
            },
            60s);
    }

    std::string endThreshold() const { return sysfs_.value(battery_, "charge_control_end_threshold"); }

    TempDir tree_;
    FakeSysfs sysfs_{tree_ / "sys"};
    fs::path fan_;
    fs::path battery_;
};

// How the tree's attributes now differ from `found`, as lines to show.
std::string changedAttributes(const std::map<std::string, std::string>& found,
                              const std::map<std::string, std::string>& now) {
    std::string lines;
    for (const auto& [path, value] : found) {
        const auto is = now.find(path);
        if (is == now.end()) {
            lines += path + ": gone\n";
        } else if (is->second != value) {
            lines += path + ": " + value + " -> " + is->second + "\n";
        }
    }
    for (const auto& [path, value] : now)
        if (!found.contains(path)) lines += path + ": new, " + value + "\n";
    return lines;
}

// The user walks onboarding and sets a curve and a limit by clicks and keys (InstalledApp below);
// then the daemon is ended each way it can end while the app holds a limit in force, and the
// product is uninstalled: each end leaves every attribute of the tree as it was found.
TEST_F(InstalledOnAKernelLaptop, TheUsersSettingsReachTheKernelAndEveryEndLeavesTheTreeAsFound) {
    const Listing before = listing(root().upper());
    const auto found = sysfs_.values();
    const auto installed = install();
    ASSERT_EQ(installed.status, 0) << installed.output;

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const fs::path walked = "/tmp/kernel-walk.walked";
    const fs::path over = "/tmp/kernel-walk.over";
    const auto user = root().start(user_.command({self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=InstalledApp.DISABLED_OnAKernelLaptop"}),
                                   {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                    {"QUILLMAR_KERNEL_WALK_WALKED", walked.string()},
                                    {"QUILLMAR_KERNEL_WALK_OVER", over.string()}},
                                   folder_ / "user.log");
    const auto said = [&] {
        return readFile(folder_ / "user.log") + "--- daemon\n" + readFile(at("/var/log/quillmar-node.log"));
    };
    std::optional<int> userEnded;
    ASSERT_TRUE(eventually([&] { return fs::exists(at(walked)) || (userEnded = user->waitForExit(0ms)); }, 10min))
        << said();
    ASSERT_TRUE(fs::exists(at(walked))) << said();
    const long app = std::stol(readFile(at(walked)));

    // The limit the user left (80 %, which the firmware keeps) is in force; the fan stayed the
    // machine's, since its driver refuses control.
    EXPECT_EQ(endThreshold(), "80") << changedAttributes(found, sysfs_.values());
    EXPECT_EQ(sysfs_.value(fan_, "pwm1_enable"), "2");

    // SIGTERM, with the app holding still (no heartbeat, nothing sent again): the ended run
    // hands everything back before it goes.
    signal(app, "STOP");
    long daemon = daemonProcess();
    ASSERT_GT(daemon, 0);
    signal(daemon, "TERM");
    ASSERT_TRUE(eventually([&] { return !runs(daemon); }, 60s)) << said();
    EXPECT_EQ(changedAttributes(found, sysfs_.values()), "") << "after SIGTERM\n" << said();
    ASSERT_TRUE(restartedAfter(daemon)) << said();

    // The app goes on and its limit is in force again. A killed daemon hands nothing back; the
    // next start, which the daemon's job makes at once, puts back what the killed run found
    // (nothing else could: the app holds still meanwhile).
    signal(app, "CONT");
    ASSERT_TRUE(eventually([&] { return endThreshold() == "80"; }, 120s)) << said();
    signal(app, "STOP");
    daemon = daemonProcess();
    signal(daemon, "KILL");
    ASSERT_TRUE(eventually([&] { return !runs(daemon); }, 60s)) << said();
    ASSERT_TRUE(restartedAfter(daemon)) << said();
    EXPECT_TRUE(eventually([&] { return sysfs_.values() == found; }, 60s))
        << "after SIGKILL and the next start\n"
        << changedAttributes(found, sysfs_.values()) << said();

    // Uninstalled while the limit is in force.
    signal(app, "CONT");
    ASSERT_TRUE(eventually([&] { return endThreshold() == "80"; }, 120s)) << said();
    const auto removed = uninstall();
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(changedAttributes(found, sysfs_.values()), "") << "after the uninstall\n" << removed.output;

    writeFile(at(over), "");
    EXPECT_EQ(userEnded ? userEnded : user->waitForExit(2min), 0) << said();
    EXPECT_EQ(joined(differences(before, listing(root().upper()))), "") << removed.output;
}

// What the test's own user meets, run inside the throwaway root as that user by
// InstallEndToEnd.TheInstalledAppServesANormalUserOnTheirDesktop (never on its own): a desktop
// of theirs (Xvfb, a session bus with a notification service of the test's and the desktop's
// settings service), a Cinnamon session whose file manager is Nemo while Files' settings are
// installed too, as Debian installs both, the installed set-group-ID app started from PATH, its
// window read and pressed through the accessibility bus as a screen reader does.

// A setting as the user's desktop keeps it, read with the desktop's own tool.
std::string desktopSetting(const std::map<std::string, std::string>& environment, const fs::path& folder,
                           const std::string& schema, const std::string& key) {
    const auto log = folder / ("gsettings-" + key + ".log");
    std::error_code ignored;
    fs::remove(log, ignored);  // what an earlier read left
    ChildProcess read("/usr/bin/gsettings", {"get", schema, key}, environment, log);
    if (!read.waitForExit(std::chrono::seconds(60))) return "(no answer)";
    auto value = readFile(log);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// The desktop's notification service, answering on a thread of its own so that a notification
// is taken while the test waits on the accessibility bus.
class NotificationService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QVariantList{QStringList{QStringLiteral("body")}}));
            return true;
        }
        if (message.member() != QStringLiteral("Notify")) return false;
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(message.arguments().value(4).toString().toStdString());
        }
        connection.send(message.createReply(QVariantList{uint(1)}));
        return true;
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

class ServedNotifications {
public:
    explicit ServedNotifications(const std::string& address) {
        thread_.start();
        service_->moveToThread(&thread_);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("installed-app-notifications")));
        ready_ = bus_->isConnected() && bus_->registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                 bus_->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), service_.get(),
                                             QDBusConnection::SingleNode);
    }
    ~ServedNotifications() {
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("installed-app-notifications"));
        thread_.quit();
        thread_.wait();
    }
    bool ready() const { return ready_; }
    std::vector<std::string> bodies() const { return service_->bodies(); }

private:
    QThread thread_;
    std::unique_ptr<NotificationService> service_ = std::make_unique<NotificationService>();
    std::unique_ptr<QDBusConnection> bus_;
    bool ready_ = false;
};

void printTree(const AccessibleNode& node, int depth, std::ostream& out) {
    out << std::string(depth * 2, ' ') << node.name;
    if (!node.description.empty()) out << "  (" << node.description << ")";
    out << "\n";
    for (const auto& child : node.children) printTree(child, depth + 1, out);
}

std::string shown(const std::optional<AccessibleNode>& tree) {
    std::ostringstream out;
    if (tree) printTree(*tree, 0, out);
    return out.str();
}

// The installed app's window as a screen reader's user meets it: read, searched and pressed
// through the accessibility bus.
class WindowWalk {
public:
    WindowWalk(DesktopSession& desktop, fs::path appLog) : desktop_(desktop), appLog_(std::move(appLog)) {}

    // Waits until the window shows a text holding `part`.
    bool showing(const std::string& part) {
        return eventually(
            [&] {
                read();
                return tree && tree->holding(part);
            },
            90s, 250ms);
    }
    // Presses what is named `name` and takes a press (a row's title and its switch share it).
    bool press(const std::string& name) {
        return eventually(
            [&] {
                read();
                const auto found = tree ? tree->named(name) : std::vector<const AccessibleNode*>{};
                return std::any_of(found.begin(), found.end(), [&](const auto* node) { return desktop_.press(*node); });
            },
            90s, 250ms);
    }
    void read() { tree = desktop_.tree(QStringLiteral("Quillmar")); }
    // The window as last read and what the app said, for a failure's message.
    std::string why() const { return shown(tree) + "--- app.log\n" + readFile(appLog_); }

    std::optional<AccessibleNode> tree;

private:
    DesktopSession& desktop_;
    fs::path appLog_;
};

TEST(InstalledApp, DISABLED_OnTheUsersDesktop) {
    const char* stick = std::getenv("QUILLMAR_INSTALLED_APP_STICK");
    const char* mouse = std::getenv("QUILLMAR_INSTALLED_APP_MOUSE");
    ASSERT_TRUE(stick && mouse) << "started only by InstallEndToEnd, inside its root";
    TempDir folder;
    DesktopSession desktop(folder / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    ServedNotifications notifications(desktop.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(notifications.ready()) << desktop.log();
    // A screen reader runs, as the desktop's own would: the installed app takes no switch from
    // its environment to publish its widgets.
    ASSERT_TRUE(desktop.announceScreenReader()) << desktop.log();
    auto environment = desktop.environment();
    environment["LANG"] = "C.UTF-8";
    // Nemo is this session's file manager: the application that opens folders, on a Cinnamon
    // desktop (whose name the set-group-ID app does not believe). Nemo itself need not run.
    const fs::path home = environment.at("HOME");
    writeFile(home / ".local/share/applications/nemo.desktop",
              "[Desktop Entry]\nType=Application\nName=Files\nExec=nemo %U\nMimeType=inode/directory;\n");
    writeFile(home / ".config/mimeapps.list", "[Default Applications]\ninode/directory=nemo.desktop;\n");
    environment["XDG_CURRENT_DESKTOP"] = "X-Cinnamon";
    ASSERT_EQ(desktopSetting(environment, folder.path(), "org.nemo.preferences", "show-hidden-files"), "false");
    ASSERT_EQ(desktopSetting(environment, folder.path(), "org.gtk.gtk4.Settings.FileChooser", "show-hidden"), "false")
        << "Files' settings (the GTK 4 file chooser's, which it shares) are installed too";
    // A program of the user's keeps a file on the stick open.
    const fs::path held = fs::path(stick) / "notes.txt";
    std::ofstream(held) << "draft\n";
    ChildProcess holder("/usr/bin/tail", {"-f", held.string()}, environment, folder / "tail.log");
    ChildProcess app("/usr/local/bin/quillmar", {}, environment, folder / "app.log");

    WindowWalk walk(desktop, folder / "app.log");
    auto& tree = walk.tree;
    const auto why = [&] { return walk.why(); };
    const auto showing = [&](const std::string& part) { return walk.showing(part); };
    const auto press = [&](const std::string& name) { return walk.press(name); };

    // Onboarding: the session's input stands where a Mac permission would, the battery step says
    // why it is not needed here and how to start the service, and the user is let in. No Mac
    // words on this Linux desktop.
    ASSERT_TRUE(press("Next")) << why();
    ASSERT_TRUE(showing("Unavailable: no battery here lets the kernel limit its charge")) << why();
    EXPECT_TRUE(showing("Available in this X session")) << why();
    EXPECT_TRUE(showing("sudo systemctl start com.quillmar.node")) << why();
    for (const char* mac : {"macOS", "Mac battery", "Accessibility", "System Settings", "quillmar-node"})
        EXPECT_FALSE(tree->holding(mac)) << mac << "\n" << why();
    ASSERT_TRUE(press("Start Quillmar")) << why();

    // The dashboard says the hardware is unavailable instead of showing figures, in the words of
    // this machine.
    EXPECT_TRUE(showing("This computer's fan, temperature and charge controls are not answering Quillmar's service"))
        << why();
    EXPECT_TRUE(showing("System Default")) << why();
    for (const char* mac : {"macOS Default", "macOS default", "The Mac's hardware"})
        EXPECT_FALSE(tree->holding(mac)) << mac << "\n" << why();

    // Display Info lists the X screen the app draws on (Xvfb's, 1280 × 900).
    ASSERT_TRUE(press("Display · Audio")) << why();
    ASSERT_TRUE(showing("Connected displays")) << why();
    EXPECT_TRUE(showing("1280 × 900")) << why();
    EXPECT_FALSE(tree->holding("No X display is reachable")) << why();

    // The file manager's switches reach Nemo's settings, not the first installed (Files'), and
    // the rows say so.
    ASSERT_TRUE(press("Finder · Apps")) << why();
    ASSERT_TRUE(showing("Changes the setting of Nemo, which opens folders on this desktop.")) << why();
    EXPECT_FALSE(tree->holding("Files has no status bar")) << why();
    ASSERT_TRUE(press("Show hidden files")) << why();
    EXPECT_TRUE(eventually([&] {
        return desktopSetting(environment, folder.path(), "org.nemo.preferences", "show-hidden-files") == "true";
    })) << why();
    EXPECT_EQ(desktopSetting(environment, folder.path(), "org.gtk.gtk4.Settings.FileChooser", "show-hidden"), "false");

    // The low-battery warning for the mouse reaches the session's notification service.
    ASSERT_TRUE(press("Apps")) << why();
    ASSERT_TRUE(showing("Peripheral batteries")) << why();
    ASSERT_TRUE(press("Peripheral batteries")) << why();
    const std::string warning = std::string(mouse) + " 5%";
    EXPECT_TRUE(eventually(
        [&] {
            const auto bodies = notifications.bodies();
            return std::any_of(bodies.begin(), bodies.end(),
                               [&](const auto& body) { return body.find(warning) != std::string::npos; });
        },
        90s))
        << why();

    // Eject All names the program holding the file and leaves the stick mounted.
    ASSERT_TRUE(press("Eject All")) << why();
    ASSERT_TRUE(showing("The disks are in use")) << why();
    std::optional<std::string> uses;
    EXPECT_TRUE(eventually(
        [&] {
            tree = desktop.tree(QStringLiteral("Quillmar"));
            const auto found = tree ? tree->named("") : std::vector<const AccessibleNode*>{};
            for (const auto* node : found)
                if ((uses = desktop.text(*node)) && uses->find(held.string()) != std::string::npos) return true;
            return false;
        },
        90s))
        << why();
    EXPECT_EQ(uses, "tail\n" + held.string()) << why();
    EXPECT_TRUE(press("Close")) << why();
    EXPECT_NE(readFile("/proc/self/mountinfo").find(" " + std::string(stick) + " "), std::string::npos);

    // What the app wrote in the home is the user's, group included: the group it was started
    // with served the daemon's socket alone.
    std::vector<std::string> written, foreign;
    for (const auto& entry : fs::recursive_directory_iterator(desktop.environment().at("HOME"))) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        written.push_back(entry.path());
        if (info.st_uid != ::getuid() || info.st_gid != ::getgid()) foreign.push_back(entry.path());
    }
    EXPECT_FALSE(written.empty()) << "the app wrote nothing in the home";
    EXPECT_EQ(foreign, std::vector<std::string>{});
}

// What the user of a kernel laptop meets, run inside the throwaway root as that user by
// InstalledOnAKernelLaptop (never on its own): onboarding by clicks, the dashboard's figures,
// a fan curve the driver refuses and a charge limit the firmware rounds, each said to be
// refused with the reason, and a limit it keeps, applied. Then the app stays, holding that
// limit, until the test has ended the daemon each way it checks.
TEST(InstalledApp, DISABLED_OnAKernelLaptop) {
    const char* walked = std::getenv("QUILLMAR_KERNEL_WALK_WALKED");
    const char* over = std::getenv("QUILLMAR_KERNEL_WALK_OVER");
    ASSERT_TRUE(walked && over) << "started only by InstalledOnAKernelLaptop, inside its root";
    TempDir folder;
    DesktopSession desktop(folder / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    ASSERT_TRUE(desktop.announceScreenReader()) << desktop.log();
    auto environment = desktop.environment();
    environment["LANG"] = "C.UTF-8";
    ChildProcess app("/usr/local/bin/quillmar", {}, environment, folder / "app.log");
    WindowWalk walk(desktop, folder / "app.log");
    const auto& why = [&] { return walk.why(); };

    // Onboarding: the battery has a threshold the kernel keeps, so nothing is installed and the
    // language step lets the user in.
    ASSERT_TRUE(walk.press("Next")) << why();
    ASSERT_TRUE(walk.showing("Hardware Control")) << why();

    // The dashboard shows the processor's temperature and the fan, as the kernel reads them.
    EXPECT_TRUE(walk.showing("51°C")) << why();
    EXPECT_TRUE(walk.showing("2900 RPM")) << why();

    // The curve: thinkpad_acpi does not allow control, and the page says so with the driver's
    // reason, the module option that would change it.
    ASSERT_TRUE(walk.press("Fan Curve")) << why();
    ASSERT_TRUE(walk.press("Quillmar Curve Control")) << why();
    EXPECT_TRUE(walk.showing("Not applied: the daemon kept the curve, but the fans did not take it.")) << why();
    EXPECT_TRUE(walk.showing("Reason: fan 1: the thinkpad_acpi driver does not let programs control the fan")) << why();
    EXPECT_TRUE(walk.showing("fan_control=1")) << why();

    // The limit: on at 80 %, which the firmware keeps; then 60 % by the keyboard, which it
    // rounds, so it is refused with the battery's reason and never said to be applied; then
    // back to 80 %.
    const auto applied = [&] { return walk.tree && walk.tree->findText("Applied"); };
    const auto readApplied = [&] {
        walk.read();
        return applied();
    };
    ASSERT_TRUE(walk.press("Power · Battery")) << why();
    ASSERT_TRUE(walk.press("Charge Limit")) << why();
    ASSERT_TRUE(eventually(readApplied, 90s, 250ms)) << why();
    const auto limitSlider = [&] {
        walk.read();
        const auto named = walk.tree ? walk.tree->named("Battery Limit") : std::vector<const AccessibleNode*>{};
        return std::any_of(named.rbegin(), named.rend(), [&](const auto* node) {
            return desktop.grabFocus(*node) && eventually([&] { return desktop.isFocused(*node); }, 5s);
        });
    };
    ASSERT_TRUE(eventually(limitSlider, 90s, 250ms)) << why();
    const std::string display = environment.at("DISPLAY");
    ASSERT_TRUE(typeKey(display, kKeyLeft, 2)) << why();
    EXPECT_TRUE(walk.showing("Not applied: the daemon kept the setting, but the battery did not take it.")) << why();
    EXPECT_TRUE(walk.showing("Reason: the battery's firmware set its charge end threshold to 80 % when asked for 60 %"))
        << why();
    EXPECT_FALSE(applied()) << why();
    ASSERT_TRUE(typeKey(display, kKeyRight, 2)) << why();
    EXPECT_TRUE(eventually(readApplied, 90s, 250ms)) << why();

    // The dashboard's event log tells the same: the curve and the 60 % limit as not applied,
    // never as applied.
    ASSERT_TRUE(walk.press("Dashboard")) << why();
    EXPECT_TRUE(walk.showing("Fan curve not applied: the fans did not take it")) << why();
    EXPECT_TRUE(walk.showing("Charge limit not applied (target 60%)")) << why();
    EXPECT_FALSE(walk.tree->holding("Fan curve applied")) << why();
    writeFile(walked, std::to_string(app.pid()));
    EXPECT_TRUE(eventually([&] { return fs::exists(over); }, 10min));
}

}  // namespace
}  // namespace quillmar::testing

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
