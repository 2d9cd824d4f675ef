#include "platform/filemanager/FileManagerRenameAction.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// Every entry carries this line (a script's second, an action's first), so removing never takes
// a file someone else wrote.
constexpr const char* kMark = "# Written by Quillmar: opens its rename on the selected item.";

struct ScriptsFolder {
    const char* folder;  // below the home
    const char* variable;
};
constexpr ScriptsFolder kScriptsFolders[] = {
    {".local/share/nautilus/scripts", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"},
    {".local/share/nemo/scripts", "NEMO_SCRIPT_SELECTED_FILE_PATHS"},
    {".config/caja/scripts", "CAJA_SCRIPT_SELECTED_FILE_PATHS"},
};
constexpr const char* kActionFile = ".local/share/file-manager/actions/quillmar-rename.desktop";

// One word for the shell: single quotes, each quote inside closed, escaped and reopened.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// One argument of a desktop entry's Exec key: double-quoted with the four reserved characters
// escaped, then escaped again as the key's string value, and a percent sign doubled.
std::string execQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // A backslash is escaped for the quotes, and both for the value: four in the file.
        if (c == '\\') {
            quoted += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

// A desktop entry's string value: a backslash is written twice.
std::string valueEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

std::optional<std::string> writeAtomically(const fs::path& path, const std::string& text, bool executable) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return path.parent_path().string() + ": " + error.message();
    const fs::path temporary = path.string() + ".quillmar-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(temporary, error);
            return path.string() + ": could not be written";
        }
    }
    if (::chmod(temporary.c_str(), executable ? 0755 : 0644) != 0) {
        const std::error_code chmodError(errno, std::generic_category());
        fs::remove(temporary, error);
        return path.string() + ": " + chmodError.message();
    }
    // The rename replaces whatever is at the path, a link included, never what it points to.
    fs::rename(temporary, path, error);
    if (error) {
        const auto message = error.message();
        fs::remove(temporary, error);
        return path.string() + ": " + message;
    }
    return std::nullopt;
}

}  // namespace

FileManagerRenameAction::FileManagerRenameAction(std::filesystem::path home, std::filesystem::path program)
    : home_(std::move(home)), program_(std::move(program)) {}

std::string FileManagerRenameAction::removalText() const {
    // Uninstalling cannot reach into the users' homes: an entry run once the app is gone takes
    // itself and its siblings away, each only where it still carries the mark (a script's second
    // line, an action's first), never a link or a file of the user's own.
    std::string entries;
    for (const auto& entry : entryPaths()) entries += " " + shellQuoted(entry.string());
    return "m=" + shellQuoted(kMark) + "; for e in" + entries +
           "; do if [ -f \"$e\" ] && [ ! -L \"$e\" ] && head -n 2 -- \"$e\" | grep -qxF -- \"$m\"; then rm -f -- "
           "\"$e\"; fi; done";
}

std::string FileManagerRenameAction::scriptText(const std::string& variable) const {
    // The selection comes one path a line with a line break after the last; anything but exactly
    // one path goes over empty, which the app refuses with its "one item" text. The path is only
    // ever a quoted expansion: nothing in it is read as shell text.
    std::ostringstream text;
    text << "#!/bin/sh\n"
         << kMark << "\n"
         << "program=" << shellQuoted(program_.string()) << "\n"
         << "if [ ! -x \"$program\" ]; then\n"
         << "  " << removalText() << "\n"
         << "  exit 0\n"
         << "fi\n"
         << "nl='\n'\n"
         << "item=${" << variable << "%\"$nl\"}\n"
         << "case $item in *\"$nl\"*) item= ;; esac\n"
         << "exec \"$program\" " << kRenameOption << " \"$item\"\n";
    return text.str();
}

std::string FileManagerRenameAction::actionText() const {
    std::ostringstream text;
    text << kMark << "\n"
         << "[Desktop Entry]\n"
         << "Type=Action\n"
         << "Name=" << kEntryName << "\n"
         << "Name[ko]=Quillmar로 이름 변경\n"
         << "Tooltip=" << kEntryName << "\n"
         << "Profiles=one-item;\n"
         << "\n"
         << "[X-Action-Profile one-item]\n"
         << "MimeTypes=all/all;\n"
         << "SelectionCount==1\n"
         << "Schemes=file;\n"
         // Not shown once the app is gone, by the file managers that look.
         << "TryExec=" << valueEscaped(program_.string())
         << "\n"
         // %f: the one selected item as one argument ($1 of the shell's line, which only ever
         // expands it quoted). The line runs the app, or, where the app is gone, takes the entries
         // away.
         << "Exec=" << execQuoted("/bin/sh") << " -c "
         << execQuoted("p=" + shellQuoted(program_.string()) + "; if [ -x \"$p\" ]; then exec \"$p\" " + kRenameOption +
                       " \"$1\"; fi; " + removalText())
         << " " << execQuoted(program_.filename().string()) << " %f\n";
    return text.str();
}

std::vector<FileManagerRenameAction::Entry> FileManagerRenameAction::entries() const {
    std::vector<Entry> all;
    for (const auto& folder : kScriptsFolders)
        all.push_back({home_ / folder.folder / kEntryName, scriptText(folder.variable), true});
    all.push_back({home_ / kActionFile, actionText(), false});
    return all;
}

std::vector<std::filesystem::path> FileManagerRenameAction::entryPaths() const {
    std::vector<fs::path> paths;
    for (const auto& folder : kScriptsFolders) paths.push_back(home_ / folder.folder / kEntryName);
    paths.push_back(home_ / kActionFile);
    return paths;
}

bool FileManagerRenameAction::ours(const Entry& entry) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(entry.path, error))) return false;
    std::ifstream in(entry.path);
    std::string line;
    std::getline(in, line);
    if (entry.executable) std::getline(in, line);
    return !in.fail() && line == kMark;
}

bool FileManagerRenameAction::freeOrOurs(const Entry& entry) {
    std::error_code error;
    const auto status = fs::symlink_status(entry.path, error);
    // A place that cannot be looked at holds nothing of the user's; writing there says why.
    if (error) return true;
    return status.type() == fs::file_type::not_found || ours(entry);
}

FileManagerRenameAction::Installed FileManagerRenameAction::install() const {
    Installed installed;
    const std::string program = program_.string();
    if (!program_.is_absolute() || program.find('\n') != std::string::npos || program.find('\0') != std::string::npos) {
        installed.error = "The app's own path cannot be written into a file manager's action: " + program;
        return installed;
    }
    for (const auto& entry : entries()) {
        // A user's own script of the same name is theirs: never replaced.
        if (!freeOrOurs(entry)) {
            installed.keptOwn.push_back(entry.path);
            continue;
        }
        if ((installed.error = writeAtomically(entry.path, entry.text, entry.executable))) return installed;
    }
    return installed;
}

std::optional<std::string> FileManagerRenameAction::remove() const {
    std::optional<std::string> failure;
    for (const auto& entry : entries()) {
        if (!ours(entry)) continue;
        std::error_code error;
        fs::remove(entry.path, error);
        if (error && !failure) failure = entry.path.string() + ": " + error.message();
    }
    return failure;
}

}  // namespace quillmar::platform
