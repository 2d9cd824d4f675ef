/*
 * Works out the app's bundle folder and identifier from a program's path alone, for a given
 * program or the running one.
 */
#include "Quillmar/Shell/AppBundle.h"

#include <system_error>

#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"

namespace quillmar::shell {

AppBundle AppBundle::of(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    auto url = folder;
    // Both folder names must match: "/A/Q.app/Contents/MacOS/q" gives "/A/Q.app", while "/opt/q"
    // gives "/opt".
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        url = folder.parent_path().parent_path();
    }
    return {.bundleIdentifier = QuillmarRuntimeEnvironment::bundleIdentifierOf(executable), .url = url};
}

AppBundle AppBundle::main() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link yields an empty bundle instead of an exception.
    if (error) return {};
    return of(executable);
}

}  // namespace quillmar::shell
