#include "Quillmar/Shell/AppLaunchOptions.h"

#include <algorithm>

namespace quillmar::shell {

AppLaunchOptions AppLaunchOptions::fromArguments(const std::vector<std::string>& arguments) {
    return {.backgroundStatusOnly =
                std::find(arguments.begin(), arguments.end(), kBackgroundStatusOnly) != arguments.end()};
}

}  // namespace quillmar::shell
