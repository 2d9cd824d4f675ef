/*
 * Picks the app's own arguments out of the command line and packs a rename into one string and
 * back: the kind, a newline, then the item unchanged.
 */
#include "Quillmar/Shell/AppLaunchOptions.h"

#include <algorithm>

namespace quillmar::shell {
namespace {

constexpr std::string_view kRenameRequest = "rename\n";

}  // namespace

AppLaunchOptions AppLaunchOptions::fromArguments(const std::vector<std::string>& arguments) {
    AppLaunchOptions options;
    options.backgroundStatusOnly =
        std::find(arguments.begin(), arguments.end(), kBackgroundStatusOnly) != arguments.end();
    const auto rename = std::find(arguments.begin(), arguments.end(), kRename);
    // With `--rename` as the last argument the item is empty but present, so the request is
    // "rename\n", not the empty string of a plain start.
    if (rename != arguments.end()) options.renameItem = std::next(rename) != arguments.end() ? *std::next(rename) : "";
    return options;
}

std::string AppLaunchOptions::reopenRequest() const {
    return renameItem ? std::string(kRenameRequest) + *renameItem : std::string();
}

std::optional<std::string> AppLaunchOptions::renameItemOf(const std::string& request) {
    if (!request.starts_with(kRenameRequest)) return std::nullopt;
    return request.substr(kRenameRequest.size());
}

}  // namespace quillmar::shell
