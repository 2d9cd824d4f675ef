/*
 * Holds the built-in table of file managers and the helpers that turn it into lists of window
 * classes. A row ties window classes to a settings schema, its keys and the reasons for missing
 * keys. Rows with an empty schema and no keys still count for window matching but offer no setting
 * to read or write. A user's own class list with a usable name replaces the table's classes as a
 * whole; the two are not merged.
 */
#include "platform/filemanager/DesktopFileManagers.h"

#include <algorithm>
#include <cctype>

namespace quillmar::platform {

const std::vector<DesktopFileManager>& commonFileManagers() {
    // Built on the first call and not changed after, so callers may keep the returned reference. A
    // key names its own schema, which can differ from the row's: the first row's hidden files live
    // in the GTK 4 file chooser's schema.
    static const std::vector<DesktopFileManager> managers{
        {"Files",
         "org.gnome.nautilus.preferences",
         {"org.gnome.Nautilus", "Nautilus"},
         // Files (a GTK 4 program since 43) shares the GTK 4 file chooser's switch.
         {{"hidden-files", {"org.gtk.gtk4.Settings.FileChooser", "show-hidden"}}},
         {{"path-bar", FileManagerNote::alwaysShown},
          {"status-bar", FileManagerNote::absent},
          {"extensions", FileManagerNote::alwaysShown}},
         {"org.gnome.Nautilus.desktop", "nautilus.desktop"},
         {"GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity", "Budgie"}},
        {"Nemo",
         "org.nemo.preferences",
         {"nemo", "Nemo"},
         {{"hidden-files", {"org.nemo.preferences", "show-hidden-files"}},
          {"path-bar", {"org.nemo.window-state", "start-with-location-bar"}},
          {"status-bar", {"org.nemo.window-state", "start-with-status-bar"}}},
         {{"extensions", FileManagerNote::alwaysShown}},
         {"nemo.desktop"},
         {"X-Cinnamon", "Cinnamon"}},
        {"Caja",
         "org.mate.caja.preferences",
         {"caja", "Caja"},
         {{"hidden-files", {"org.mate.caja.preferences", "show-hidden-files"}},
          {"path-bar", {"org.mate.caja.window-state", "start-with-location-bar"}},
          {"status-bar", {"org.mate.caja.window-state", "start-with-status-bar"}}},
         {{"extensions", FileManagerNote::alwaysShown}},
         {"caja.desktop", "caja-folder-handler.desktop"},
         {"MATE"}},
        {"Thunar",
         "",
         {"thunar", "Thunar"},
         {},
         {},
         {"thunar.desktop", "Thunar.desktop", "thunar-folder-handler.desktop"},
         {"XFCE"}},
        {"PCManFM", "", {"pcmanfm", "Pcmanfm"}, {}, {}, {"pcmanfm.desktop"}, {"LXDE"}},
        {"Dolphin",
         "",
         {"dolphin", "org.kde.dolphin"},
         {},
         {},
         {"org.kde.dolphin.desktop", "dolphin.desktop"},
         {"KDE"}},
    };
    return managers;
}

std::string windowClassKey(std::string windowClass) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold. "Nemo" becomes "nemo".
    std::transform(windowClass.begin(), windowClass.end(), windowClass.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return windowClass;
}

std::vector<std::string> fileManagerWindowClasses(const std::vector<DesktopFileManager>& managers) {
    std::vector<std::string> classes;
    for (const auto& manager : managers)
        classes.insert(classes.end(), manager.windowClasses.begin(), manager.windowClasses.end());
    return classes;
}

std::vector<std::string> configuredFileManagerWindowClasses(const std::optional<std::vector<std::string>>& configured,
                                                            const std::vector<DesktopFileManager>& fallback) {
    std::vector<std::string> classes;
    if (configured) {
        // The list {"", "Foo"} gives {"Foo"}; a list of only empty names leaves nothing and so
        // counts as no list.
        for (const auto& name : *configured)
            if (!name.empty()) classes.push_back(name);
    }
    return classes.empty() ? fileManagerWindowClasses(fallback) : classes;
}

}  // namespace quillmar::platform
