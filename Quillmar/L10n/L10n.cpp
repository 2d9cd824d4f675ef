#include "Quillmar/L10n/L10n.h"

#include <future>
#include <mutex>
#include <optional>
#include <system_error>

#include "Quillmar/L10n/BundleResources.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::l10n {
namespace {

// The one process-wide pack: loaded on the first lookup, immutable afterwards.
struct SharedLocalizer {
    std::mutex mutex;
    std::shared_ptr<const ResourceLocator> resources;
    bool loading = false;
    std::once_flag once;
    std::optional<Localizer> localizer;
};

SharedLocalizer& sharedState() {
    static SharedLocalizer state;
    return state;
}

LanguagePack loadSharedPack(const std::shared_ptr<const ResourceLocator>& resources) {
    // A lookup must never fail, so a locator that throws leaves the built-in tables alone.
    try {
        return resources ? LanguagePack::load(*resources) : LanguagePack::load(BundleResources::main());
    } catch (...) {
        return {};
    }
}

// Started on a thread of its own, or here when no thread can be started.
template <class Read>
auto inBackground(Read read) -> std::shared_future<decltype(read())> {
    try {
        return std::async(std::launch::async, read).share();
    } catch (const std::system_error&) {
        std::promise<decltype(read())> done;
        done.set_value(read());
        return done.get_future().share();
    }
}

// Appends a piece of the text with "%%" turned into "%".
void appendUnescaped(std::string& out, std::string_view piece) {
    for (std::size_t at = 0; at < piece.size(); ++at) {
        out.push_back(piece[at]);
        if (piece[at] == '%' && at + 1 < piece.size() && piece[at + 1] == '%') ++at;
    }
}

}  // namespace

std::string L10n::tr(std::string_view key, std::string_view lang) {
    return shared().tr(key, lang);
}

std::string L10n::displayName(std::string_view identifier, std::string_view lang) {
    return shared().displayName(identifier, lang);
}

std::string L10n::selectedLanguage(const platform::DefaultsStore& defaults) {
    return defaults.string(std::string(kSelectedLanguageKey)).value_or(std::string(kDefaultLanguage));
}

std::string L10n::format(std::string_view text, const std::vector<std::string_view>& arguments) {
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (const auto& argument : arguments) {
        const std::size_t marker = text.find("%s", from);
        if (marker == std::string_view::npos) break;
        appendUnescaped(result, text.substr(from, marker - from));
        result.append(argument);
        from = marker + 2;
    }
    appendUnescaped(result, text.substr(from));
    return result;
}

std::vector<std::string> L10n::languageCandidates(std::string_view lang) {
    if (lang == "zh" || lang == "zh-Hans") return {"zh-Hans", "zh", "en"};
    if (lang == "zh-Hant") return {"zh-Hant", "zh-Hans", "zh", "en"};
    if (lang == "en") return {"en"};
    return {std::string(lang), "en"};
}

bool L10n::containsHangul(std::string_view text) {
    return shared::UnicodeText::containsHangul(text);
}

bool L10n::useResources(std::shared_ptr<const ResourceLocator> resources) {
    auto& state = sharedState();
    std::lock_guard lock(state.mutex);
    if (state.loading || !resources) return false;
    state.resources = std::move(resources);
    return true;
}

const Localizer& L10n::shared() {
    auto& state = sharedState();
    std::call_once(state.once, [&state] {
        std::shared_ptr<const ResourceLocator> resources;
        {
            std::lock_guard lock(state.mutex);
            state.loading = true;
            resources = state.resources;
        }
        // Each read on a thread of its own: whoever takes the localizer on the way to the
        // window's first frame waits only at a lookup, not for the pack and the built-in tables
        // to be parsed.
        state.localizer.emplace(inBackground([resources] { return loadSharedPack(resources); }),
                                inBackground([] { return &BuiltInTranslationTables::compiledIn(); }));
    });
    return *state.localizer;
}

void L10n::useLinuxWordings() {
    shared();
    sharedState().localizer->useLinuxWordings(true);
}

}  // namespace quillmar::l10n
