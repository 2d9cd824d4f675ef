#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filemanager/DesktopFileManagers.h"

namespace quillmar::platform {

// Where the desktop's applications and their defaults are looked for (the XDG base folders).
struct XdgFolders {
    std::filesystem::path configHome;               // ~/.config
    std::vector<std::filesystem::path> configDirs;  // /etc/xdg
    std::filesystem::path dataHome;                 // ~/.local/share
    std::vector<std::filesystem::path> dataDirs;    // /usr/local/share, /usr/share

    // The folders as a session names them, each variable absent or empty for its default.
    static XdgFolders of(const std::filesystem::path& home, const std::optional<std::string>& configHome,
                         const std::optional<std::string>& configDirs, const std::optional<std::string>& dataHome,
                         const std::optional<std::string>& dataDirs);
};

// What tells which file manager the session uses.
struct FileManagerSession {
    std::vector<std::string> desktops{};         // the session's desktop names (XDG_CURRENT_DESKTOP), when known
    std::optional<std::string> folderHandler{};  // the desktop entry that opens folders ("nemo.desktop")
    std::vector<std::string> windowClasses{};    // the classes of the windows running now, oldest first
};

// The session's desktop names as XDG_CURRENT_DESKTOP lists them ("X-Cinnamon", "ubuntu:GNOME").
std::vector<std::string> desktopNames(const std::optional<std::string>& currentDesktop);

// The installed application the desktop's defaults name for opening folders ("inode/directory"),
// as the XDG rules for default applications find it: the lists of each desktop, then the common
// ones, user's before the system's; the first entry named that is installed. Nothing when no list
// names one.
std::optional<std::string> defaultFolderHandler(const XdgFolders& folders, const std::vector<std::string>& desktops);

// Why a file manager is the one whose preferences are changed.
enum class FileManagerChosenBy {
    folderHandler,    // it opens folders on this desktop
    runningWindow,    // its windows are open
    sessionDesktop,   // it belongs to the session's desktop
    installedSchema,  // nothing says which: the first whose settings are installed
};

struct ChosenFileManager {
    DesktopFileManager manager;
    FileManagerChosenBy by = FileManagerChosenBy::installedSchema;
};

// The file manager of `managers` the session uses: the one that opens folders, else the one
// whose windows are open (the longest open first), else the desktop's own; when none of them
// says, the first whose own settings `hasSchema` finds installed. Nothing when none is found.
std::optional<ChosenFileManager> chooseFileManager(const std::vector<DesktopFileManager>& managers,
                                                   const FileManagerSession& session,
                                                   const std::function<bool(const std::string&)>& hasSchema);

}  // namespace quillmar::platform
