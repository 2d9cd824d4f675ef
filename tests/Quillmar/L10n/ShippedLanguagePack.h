#pragma once

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"

namespace quillmar::testing {

// The language pack the build ships, for suites that check the texts a user sees; their program
// defines QUILLMAR_L10N_RESOURCES_DIR.
inline l10n::LanguagePack shippedPack() {
    return l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
}

}  // namespace quillmar::testing
