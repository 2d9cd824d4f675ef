/*
 * Reads the stored appearance text and maps it to a fixed palette or none.
 */
#include "Quillmar/Shell/AppTheme.h"

namespace quillmar::shell {

std::optional<uikit::Appearance> AppTheme::colorScheme(const std::string& appTheme) {
    if (appTheme == "light") return uikit::Appearance::light;
    if (appTheme == "dark") return uikit::Appearance::dark;
    return std::nullopt;
}

std::string AppTheme::stored(const platform::DefaultsStore& defaults) {
    // With nothing stored this gives "system", which colorScheme turns into nullopt.
    return defaults.string(kDefaultsKey).value_or(kDefault);
}

}  // namespace quillmar::shell
