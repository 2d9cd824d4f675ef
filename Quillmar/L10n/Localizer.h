#pragma once

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/L10n/BuiltInTranslationTables.h"
#include "Quillmar/L10n/LanguagePack.h"

namespace quillmar::l10n {

// The lookups behind `L10n`, over one language pack and the built-in tables. `L10n` keeps
// the process-wide instance; tests build their own with the pack they need.
class Localizer {
public:
    explicit Localizer(LanguagePack pack,
                       const BuiltInTranslationTables& tables = BuiltInTranslationTables::compiledIn());
    // Over a pack still being read: the first lookup waits for it, not the construction.
    explicit Localizer(std::shared_future<LanguagePack> pending,
                       const BuiltInTranslationTables& tables = BuiltInTranslationTables::compiledIn());
    // Over tables still being read as well.
    Localizer(std::shared_future<LanguagePack> pending, std::shared_future<const BuiltInTranslationTables*> tables);

    // A text that names the Mac has, for the app on a Linux desktop, a wording of its own under
    // its key with this appended ("dashboard.driver.macos_default.linux", "macOS 기본.linux").
    static constexpr std::string_view kLinuxSuffix = ".linux";

    // The pack's text, else the first candidate language's sidebar or main table text, else
    // (outside Korean interfaces) the English rendering of a Korean source text, else the key.
    // With the Linux wordings in use, a text's Linux wording comes first wherever there is one.
    std::string tr(std::string_view key, std::string_view lang) const;

    // Every lookup from now on prefers the Linux wordings (the app at the host root "/", on a
    // Linux desktop, where what names the Mac would not be true). Any thread.
    void useLinuxWordings(bool use) { linuxWordings_ = use; }
    bool usesLinuxWordings() const { return linuxWordings_; }

    // The display text of an internal identifier (command name, preset, policy state).
    std::string displayName(std::string_view identifier, std::string_view lang) const;

    // The pack's first non-empty text among the language's candidates.
    std::optional<std::string> languagePackValue(std::string_view key, std::string_view lang) const;

    const LanguagePack& languagePack() const { return pack_.get(); }

private:
    const BuiltInTranslationTables& tables() const { return *tables_.get(); }
    // The pack's or a table's text for the key itself, with no fallback.
    std::optional<std::string> found(std::string_view key, std::string_view lang) const;

    std::shared_future<LanguagePack> pack_;
    std::shared_future<const BuiltInTranslationTables*> tables_;
    std::atomic<bool> linuxWordings_{false};
};

}  // namespace quillmar::l10n
