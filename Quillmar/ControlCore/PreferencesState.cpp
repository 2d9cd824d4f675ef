/*
 * Sets up the language and temperature unit: each property is bound to its defaults key, then
 * given its stored value or a starting one.
 */
#include "Quillmar/ControlCore/PreferencesState.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace quillmar::controlcore {
namespace {

constexpr const char* kSupportedLanguages[] = {"en", "ko", "zh", "ja", "de", "es", "fr"};

// Looks only at the first preferred language; a supported one further down the list is not
// considered.
std::string languageCandidate(const std::vector<std::string>& preferred) {
    if (preferred.empty()) return "en";
    // Keeps the language part of a tag: "de-AT" becomes "de" and is offered, "pt-BR" becomes "pt"
    // and falls back to "en".
    std::string code = preferred.front().substr(0, 2);
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool offered = std::find(std::begin(kSupportedLanguages), std::end(kSupportedLanguages), code) !=
                         std::end(kSupportedLanguages);
    return offered ? code : "en";
}

}  // namespace

PreferencesState::PreferencesState(platform::DefaultsStore& defaults,
                                   const std::vector<std::string>& preferredLanguages)
    : binding_(defaults) {
    binding_.bind(selectedLanguage, "selectedLanguage");
    binding_.bind(useFahrenheit, "useFahrenheit");

    binding_.restore(useFahrenheit, "useFahrenheit");
    // A stored choice wins as it is: the user picked it.
    selectedLanguage.set(defaults.string("selectedLanguage").value_or(languageCandidate(preferredLanguages)));
}

}  // namespace quillmar::controlcore
