#include "platform/filemanager/FileManagerChoice.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::vector<fs::path> folderList(const std::optional<std::string>& value, std::vector<fs::path> fallback) {
    if (!value || value->empty()) return fallback;
    std::vector<fs::path> folders;
    // Only absolute folders count; a relative one is ignored, as the rules say.
    for (const auto& part : split(*value, ':'))
        if (fs::path(part).is_absolute()) folders.emplace_back(part);
    return folders.empty() ? fallback : folders;
}

fs::path folderOr(const std::optional<std::string>& value, fs::path fallback) {
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return fallback;
    return *value;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The entries one list names for folders, in its order.
std::vector<std::string> folderEntries(const fs::path& list) {
    // A list is a few lines; one larger than this is no list of defaults.
    const auto read = readFileLimited(list, 256 * 1024);
    if (!read.ok()) return {};
    std::istringstream lines(*read.data);
    bool defaults = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            defaults = line == "[Default Applications]";
            continue;
        }
        if (!defaults) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key == "inode/directory") return split(line.substr(equals + 1), ';');
    }
    return {};
}

bool installed(const XdgFolders& folders, const std::string& entry) {
    // A desktop entry's name is a plain file name: anything else names no installed application.
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..") return false;
    std::error_code error;
    if (fs::is_regular_file(folders.dataHome / "applications" / entry, error)) return true;
    return std::any_of(folders.dataDirs.begin(), folders.dataDirs.end(), [&](const fs::path& folder) {
        std::error_code ignored;
        return fs::is_regular_file(folder / "applications" / entry, ignored);
    });
}

bool named(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& candidate) { return lowered(candidate) == lowered(name); });
}

}  // namespace

XdgFolders XdgFolders::of(const fs::path& home, const std::optional<std::string>& configHome,
                          const std::optional<std::string>& configDirs, const std::optional<std::string>& dataHome,
                          const std::optional<std::string>& dataDirs) {
    return {folderOr(configHome, home / ".config"), folderList(configDirs, {"/etc/xdg"}),
            folderOr(dataHome, home / ".local/share"), folderList(dataDirs, {"/usr/local/share", "/usr/share"})};
}

std::vector<std::string> desktopNames(const std::optional<std::string>& currentDesktop) {
    return currentDesktop ? split(*currentDesktop, ':') : std::vector<std::string>{};
}

std::optional<std::string> defaultFolderHandler(const XdgFolders& folders, const std::vector<std::string>& desktops) {
    std::vector<fs::path> places{folders.configHome};
    places.insert(places.end(), folders.configDirs.begin(), folders.configDirs.end());
    places.push_back(folders.dataHome / "applications");
    for (const auto& folder : folders.dataDirs) places.push_back(folder / "applications");
    for (const auto& place : places) {
        std::vector<fs::path> lists;
        for (const auto& desktop : desktops) lists.push_back(place / (lowered(desktop) + "-mimeapps.list"));
        lists.push_back(place / "mimeapps.list");
        for (const auto& list : lists)
            for (const auto& entry : folderEntries(list))
                if (installed(folders, entry)) return entry;
    }
    return std::nullopt;
}

std::optional<ChosenFileManager> chooseFileManager(const std::vector<DesktopFileManager>& managers,
                                                   const FileManagerSession& session,
                                                   const std::function<bool(const std::string&)>& hasSchema) {
    if (session.folderHandler) {
        for (const auto& manager : managers)
            if (named(manager.desktopEntries, *session.folderHandler))
                return ChosenFileManager{manager, FileManagerChosenBy::folderHandler};
    }
    for (const auto& windowClass : session.windowClasses) {
        for (const auto& manager : managers)
            if (named(manager.windowClasses, windowClass))
                return ChosenFileManager{manager, FileManagerChosenBy::runningWindow};
    }
    for (const auto& desktop : session.desktops) {
        for (const auto& manager : managers)
            if (named(manager.sessionDesktops, desktop))
                return ChosenFileManager{manager, FileManagerChosenBy::sessionDesktop};
    }
    for (const auto& manager : managers)
        if (!manager.schema.empty() && hasSchema(manager.schema))
            return ChosenFileManager{manager, FileManagerChosenBy::installedSchema};
    return std::nullopt;
}

}  // namespace quillmar::platform
