#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/L10n/ResourceLocator.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::l10n {

// Every interface text goes through here: a key ("dcs_dashboard") or a Korean source text,
// in an interface language code ("en", "ko", "zh-Hant" …). Lookups never fail and may run
// on any thread. Texts are UTF-8.
class L10n {
public:
    L10n() = delete;

    static constexpr std::string_view kSelectedLanguageKey = "selectedLanguage";
    static constexpr std::string_view kDefaultLanguage = "en";

    // The language pack, then the built-in tables, then English for Korean source texts in
    // non-Korean interfaces, then the key itself.
    static std::string tr(std::string_view key, std::string_view lang);
    static std::string displayName(std::string_view identifier, std::string_view lang);

    // The interface language stored under "selectedLanguage", "en" when unset; for code that
    // has no state object to ask.
    static std::string selectedLanguage(const platform::DefaultsStore& defaults);

    // Fills a translated text: each "%s" of the text, in turn, takes the next argument, and
    // "%%" becomes "%". Markers and escapes are read in the text only, never in the
    // arguments, which go in verbatim; any other "%" sequence stays as it is, and a "%s"
    // left without an argument stays too. Texts come from a pack that anyone may edit, so
    // they are never used as a printf format.
    static std::string format(std::string_view text, const std::vector<std::string_view>& arguments);

    // The codes tried for a language, in order; always ending with "en".
    static std::vector<std::string> languageCandidates(std::string_view lang);
    static bool containsHangul(std::string_view text);

    // Chooses where the process-wide language pack is read from. Only effective before the
    // first lookup (the pack is loaded once); false when too late. By default the pack
    // comes from BundleResources::main().
    static bool useResources(std::shared_ptr<const ResourceLocator> resources);

    // The process-wide lookups; the first call starts reading the pack, which the first lookup
    // waits for.
    static const Localizer& shared();
    // From now on the process-wide lookups prefer the Linux wordings (`Localizer::useLinuxWordings`):
    // for the app on a Linux desktop.
    static void useLinuxWordings();
};

}  // namespace quillmar::l10n
