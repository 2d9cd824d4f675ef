/*
 * Parses the embedded JSON texts into one shared set of lookup tables and hands out a reference to
 * it.
 */
#include "Quillmar/L10n/BuiltInTranslationTables.h"

#include "Quillmar/L10n/L10nResources.h"

namespace quillmar::l10n {

BuiltInTranslationTables::BuiltInTranslationTables(TranslationTable sidebar, TranslationTable main,
                                                   TranslationTable displayNames, KoreanEnglishFallback koreanFallback)
    : sidebar_(std::move(sidebar)),
      main_(std::move(main)),
      displayNames_(std::move(displayNames)),
      koreanFallback_(std::move(koreanFallback)) {}

const BuiltInTranslationTables& BuiltInTranslationTables::compiledIn() {
    // C++ initialises a function-local static once, even when several threads arrive together; the
    // others wait for the parse to end. The reference stays valid until statics are destroyed at
    // program exit.
    static const BuiltInTranslationTables tables(
        TranslationTable::fromJson(resources::sidebarTableJson()),
        TranslationTable::fromJson(resources::mainTableJson()),
        TranslationTable::fromJson(resources::displayNameTableJson()),
        KoreanEnglishFallback::fromJson(resources::koreanEnglishFallbackJson()));
    return tables;
}

}  // namespace quillmar::l10n
