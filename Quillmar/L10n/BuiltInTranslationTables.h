#pragma once

#include <string_view>

#include "Quillmar/L10n/KoreanEnglishFallback.h"
#include "Quillmar/L10n/TranslationTable.h"

namespace quillmar::l10n {

// The translation tables compiled into the app: the sidebar and main tables of `tr`, the
// display-name table of `displayName` and the English fallback for Korean source texts.
class BuiltInTranslationTables {
public:
    BuiltInTranslationTables(TranslationTable sidebar, TranslationTable main, TranslationTable displayNames,
                             KoreanEnglishFallback koreanFallback);

    // Built from the embedded JSON on first use; constant afterwards, so any thread may read.
    static const BuiltInTranslationTables& compiledIn();

    const TranslationTable& sidebar() const { return sidebar_; }
    const TranslationTable& main() const { return main_; }
    const TranslationTable& displayNames() const { return displayNames_; }
    const KoreanEnglishFallback& koreanFallback() const { return koreanFallback_; }

private:
    TranslationTable sidebar_;
    TranslationTable main_;
    TranslationTable displayNames_;
    KoreanEnglishFallback koreanFallback_;
};

}  // namespace quillmar::l10n
