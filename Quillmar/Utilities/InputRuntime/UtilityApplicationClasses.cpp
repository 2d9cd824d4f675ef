/*
 * Looks an identifier up in a fixed table of lower-case window classes and swaps a match for the
 * Mac bundle identifier of the equivalent application. The second function has no table of its
 * own: it runs the same lookup and takes a changed result as the sign of a window class.
 * "Nautilus" becomes "com.apple.finder" and counts as one, while "com.apple.finder" matches no
 * row, comes back unchanged and does not.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityApplicationClasses.h"

#include <array>
#include <string_view>
#include <utility>

#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::input {
namespace {

// Keys here must be lower case, because the lookup lowers the identifier but not the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kWindowClasses{{
    {"org.gnome.nautilus", "com.apple.finder"},
    {"nautilus", "com.apple.finder"},
    {"nemo", "com.apple.finder"},
    {"caja", "com.apple.finder"},
    {"thunar", "com.apple.finder"},
    {"pcmanfm", "com.apple.finder"},
    {"pcmanfm-qt", "com.apple.finder"},
    {"dolphin", "com.apple.finder"},
    {"org.kde.dolphin", "com.apple.finder"},
    {"org.gnome.epiphany", "com.apple.Safari"},
    {"epiphany", "com.apple.Safari"},
    {"google-chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"chromium-browser", "com.google.Chrome"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"org.mozilla.firefox", "org.mozilla.firefox"},
    {"navigator", "org.mozilla.firefox"},
}};

}  // namespace

std::optional<std::string> canonicalApplication(const std::optional<std::string>& identifier) {
    if (!identifier) return identifier;
    const std::string lowered = shared::UnicodeText::asciiLowercased(*identifier);
    for (const auto& [windowClass, application] : kWindowClasses)
        if (lowered == windowClass) return std::string(application);
    // The caller's own spelling goes back, not the lowered copy; otherwise "com.apple.Safari"
    // would differ from its input and pass for a window class.
    return identifier;
}

bool isDesktopWindowClass(const std::optional<std::string>& identifier) {
    // An absent identifier gives false before the lookup runs.
    return identifier && canonicalApplication(identifier) != identifier;
}

}  // namespace quillmar::utilities::input
