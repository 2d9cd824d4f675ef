#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::shell {

// The installed copy of the app as a whole: its identifier and the folder it is installed as
// ("…/Quillmar.app", whose program sits in "Contents/MacOS").
struct AppBundle {
    std::optional<std::string> bundleIdentifier;
    std::filesystem::path url;

    // The bundle of `executable`: the ".app" folder around "Contents/MacOS/<program>", else the
    // program's own folder.
    static AppBundle of(const std::filesystem::path& executable);
    // The running program's.
    static AppBundle main();
};

}  // namespace quillmar::shell
