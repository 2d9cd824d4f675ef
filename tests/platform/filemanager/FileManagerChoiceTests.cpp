// Which file manager the session uses: the application the desktop's defaults name for folders
// (read as the XDG rules read them, in a private tree), the windows open and the session's
// desktop, over the common file managers in their order.
#include "platform/filemanager/FileManagerChoice.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::TempDir;

// A tree of the XDG folders below a private folder: the user's and the system's.
struct XdgTree {
    TempDir root;
    XdgFolders folders() const {
        // The first of each pair is the user's folder and the second the system's, with one system
        // folder of each kind. A case that writes to etc/xdg or usr/share therefore lands in a
        // folder the lookup is given, and nothing on the real machine takes part.
        return {root / "home/.config", {root / "etc/xdg"}, root / "home/.local/share", {root / "usr/share"}};
    }
    void install(const std::string& entry, const std::string& where = "usr/share") const {
        root.write(where + "/applications/" + entry, "[Desktop Entry]\nType=Application\n");
    }
    // The handlers go in as written, so a case can pass one name, a semicolon list, or a list with
    // a closing semicolon. The same folder type also stands under Added Associations with
    // other.desktop, and text/plain has a handler of its own. A reader that ignored the section
    // headings or the type would return one of those names and fail the cases.
    void defaults(const std::string& list, const std::string& handlers) const {
        root.write(list,
                   "[Added Associations]\ninode/directory=other.desktop;\n\n[Default Applications]\n"
                   "text/plain=editor.desktop\ninode/directory=" +
                       handlers + "\n");
    }
};

TEST(DefaultFolderHandler, FollowsTheXdgOrderToTheFirstInstalledEntry) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> lists;  // list below the tree, its handlers
        // Names as the session spells them. The prefix of a desktop's own list is in small
        // letters, so X-Cinnamon has to find x-cinnamon-mimeapps.list.
        std::vector<std::string> desktops;
        std::optional<std::string> handler;
    };
    // The expected order is user before system, and within one folder the desktop's own list
    // before the common one. An entry that is not installed only moves the search on, first within
    // its list and then to the next list: missing.desktop;caja.desktop; gives caja.desktop.
    const std::vector<Case> cases{
        {"nothing names one", {}, {}, std::nullopt},
        {"the system's list", {{"usr/share/applications/mimeapps.list", "nemo.desktop;"}}, {}, "nemo.desktop"},
        {"the user's over the system's",
         {{"usr/share/applications/mimeapps.list", "nemo.desktop;"}, {"home/.config/mimeapps.list", "caja.desktop"}},
         {},
         "caja.desktop"},
        {"the desktop's own list before the common one in the same folder",
         {{"usr/share/applications/x-cinnamon-mimeapps.list", "nemo.desktop;"},
          {"usr/share/applications/mimeapps.list", "org.gnome.Nautilus.desktop;"}},
         {"X-Cinnamon"},
         "nemo.desktop"},
        {"another desktop's list is not read",
         {{"usr/share/applications/gnome-mimeapps.list", "org.gnome.Nautilus.desktop;"}},
         {"X-Cinnamon"},
         std::nullopt},
        {"an entry not installed is passed over",
         {{"home/.config/mimeapps.list", "missing.desktop;caja.desktop;"}},
         {},
         "caja.desktop"},
        {"a list naming none installed leaves the next list to say",
         {{"home/.config/mimeapps.list", "missing.desktop"}, {"etc/xdg/mimeapps.list", "nemo.desktop"}},
         {},
         "nemo.desktop"},
        {"a name that is a path is none", {{"home/.config/mimeapps.list", "../../caja.desktop"}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that a list written for one case cannot answer for the
        // next.
        XdgTree tree;
        // other.desktop is installed on purpose: were it missing, a wrong pick from Added
        // Associations would be passed over and go unnoticed.
        for (const char* entry : {"nemo.desktop", "caja.desktop", "org.gnome.Nautilus.desktop", "other.desktop"})
            tree.install(entry);
        for (const auto& [list, handlers] : c.lists) tree.defaults(list, handlers);
        EXPECT_EQ(defaultFolderHandler(tree.folders(), c.desktops), c.handler);
    }
}

TEST(DefaultFolderHandler, AnEntryOfTheUsersOwnCountsAsInstalled) {
    XdgTree tree;
    // Installed only below the user's data folder, with nothing in usr/share, so the lookup must
    // search both places for entries.
    tree.install("nemo.desktop", "home/.local/share");
    tree.defaults("home/.config/mimeapps.list", "nemo.desktop");
    EXPECT_EQ(defaultFolderHandler(tree.folders(), {}), "nemo.desktop");
}

TEST(XdgFolders, TheSessionsFoldersOrTheirDefaults) {
    // The arguments after the home folder are config home, config folders, data home and data
    // folders. The empty data home must count as unset, just as the missing values do.
    const auto defaults = XdgFolders::of("/home/u", std::nullopt, std::nullopt, "", std::nullopt);
    EXPECT_EQ(defaults.configHome, "/home/u/.config");
    EXPECT_EQ(defaults.configDirs, (std::vector<std::filesystem::path>{"/etc/xdg"}));
    EXPECT_EQ(defaults.dataHome, "/home/u/.local/share");
    EXPECT_EQ(defaults.dataDirs, (std::vector<std::filesystem::path>{"/usr/local/share", "/usr/share"}));
    // Relative parts are dropped one by one: /x:relative:/y keeps /x and /y in their order, while
    // a single relative folder falls back to its default.
    const auto named = XdgFolders::of("/home/u", "/c", "/x:relative:/y", "relative", "/d");
    EXPECT_EQ(named.configHome, "/c");
    EXPECT_EQ(named.configDirs, (std::vector<std::filesystem::path>{"/x", "/y"}));
    EXPECT_EQ(named.dataHome, "/home/u/.local/share") << "a relative folder is ignored";
    EXPECT_EQ(named.dataDirs, (std::vector<std::filesystem::path>{"/d"}));
    // Split at the colons, with order and letter case kept; a session that names no desktop gives
    // an empty list.
    EXPECT_EQ(desktopNames("ubuntu:GNOME"), (std::vector<std::string>{"ubuntu", "GNOME"}));
    EXPECT_TRUE(desktopNames(std::nullopt).empty());
}

// On a desktop that has the settings of several file managers installed (Debian installs Files'
// with its GTK 4 file chooser), the one the session uses is chosen, not the first installed.
TEST(ChooseFileManager, TheOneTheSessionUsesNotTheFirstInstalled) {
    using By = FileManagerChosenBy;
    struct Case {
        const char* what;
        FileManagerSession session;
        std::optional<std::string> manager;
        By by;
    };
    // Taken together the cases fix the precedence: an open window or a folder handler goes before
    // the session's desktop, and the first installed is used only when none of these names a known
    // file manager. An unknown name at one step must not end the search, as the baobab handler
    // shows by leaving MATE to choose Caja.
    const std::vector<Case> cases{
        {"nothing says: the first installed", {}, "Files", By::installedSchema},
        {"Cinnamon", {.desktops = {"X-Cinnamon"}}, "Nemo", By::sessionDesktop},
        {"MATE, named in other letters", {.desktops = {"mate"}}, "Caja", By::sessionDesktop},
        {"XFCE's keeps no settings there", {.desktops = {"XFCE"}}, "Thunar", By::sessionDesktop},
        {"an unknown desktop says nothing", {.desktops = {"Openbox"}}, "Files", By::installedSchema},
        {"the folder handler", {.folderHandler = "nemo.desktop"}, "Nemo", By::folderHandler},
        {"the folder handler over the desktop",
         {.desktops = {"GNOME"}, .folderHandler = "nemo.desktop"},
         "Nemo",
         By::folderHandler},
        {"an open window over the desktop",
         {.desktops = {"GNOME"}, .windowClasses = {"openbox", "Nemo"}},
         "Nemo",
         By::runningWindow},
        {"the longest open window first",
         {.windowClasses = {"caja", "Caja", "nemo", "Nemo"}},
         "Caja",
         By::runningWindow},
        {"a handler that is no file manager says nothing",
         {.desktops = {"MATE"}, .folderHandler = "org.gnome.baobab.desktop"},
         "Caja",
         By::sessionDesktop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every schema is reported as installed, so being installed cannot tell the managers
        // apart. Any answer other than Files must come from the session.
        const auto chosen = chooseFileManager(commonFileManagers(), c.session, [](const std::string&) { return true; });
        // The check below reads through the chosen value, so this one has to end the test on a
        // mismatch. Each case in the table expects a manager; the outcome of none is tested apart,
        // after the loop.
        ASSERT_EQ(chosen ? std::optional(chosen->manager.name) : std::nullopt, c.manager);
        EXPECT_EQ(chosen->by, c.by);
    }
    // With an empty session the only thing left to go by is what is installed, and here the answer
    // is no for each candidate, so the result must be empty.
    EXPECT_FALSE(chooseFileManager(commonFileManagers(), {}, [](const std::string&) { return false; }))
        << "nothing says and nothing is installed";
}

}  // namespace
}  // namespace quillmar::platform
