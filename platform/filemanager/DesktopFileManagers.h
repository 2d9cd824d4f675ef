#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// Why a file manager keeps no setting for a preference.
enum class FileManagerNote {
    alwaysShown,  // what the preference would hide is always shown
    absent,       // the file manager has no such thing to show or hide
};

// One file manager of the desktop: the classes its windows carry and where its preferences are.
struct DesktopFileManager {
    struct Key {
        std::string schema;
        std::string key;
    };
    std::string name;
    std::string schema;                      // its own, installed with it; empty: none in GSettings
    std::vector<std::string> windowClasses;  // WM_CLASS, either part
    // By preference: "hidden-files", "path-bar", "status-bar", "extensions". A preference missing
    // here is one the file manager does not keep in GSettings; `notes` says why, by preference.
    std::map<std::string, Key> keys;
    std::map<std::string, FileManagerNote> notes;
    std::vector<std::string> desktopEntries{};   // the names of its desktop entries ("nemo.desktop")
    std::vector<std::string> sessionDesktops{};  // the desktops it belongs to, as XDG_CURRENT_DESKTOP names them
};

// The common file managers of Linux desktops, in the order they are looked for.
const std::vector<DesktopFileManager>& commonFileManagers();

// A window class as the lists compare it: letter case does not count.
std::string windowClassKey(std::string windowClass);

// Every window class of `managers`, as the file manager's windows are told apart by.
std::vector<std::string> fileManagerWindowClasses(const std::vector<DesktopFileManager>& managers);

// The user's own list of file-manager window classes (the defaults key
// kFileManagerWindowClassesKey, an array of names): its non-empty names when it has any,
// otherwise `fallback`'s classes. Anything else under the key is ignored.
inline constexpr const char* kFileManagerWindowClassesKey = "fileManagerWindowClasses";
std::vector<std::string> configuredFileManagerWindowClasses(const std::optional<std::vector<std::string>>& configured,
                                                            const std::vector<DesktopFileManager>& fallback);

}  // namespace quillmar::platform
