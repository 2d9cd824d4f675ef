#pragma once

#include <cstdint>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::uikit::gallery {

// The sample features and texts the gallery and the kit's screenshot tests show: every state
// of every widget, with long texts in English and Korean. The texts are a language pack of
// their own, so the product's tables carry none of them.
class GallerySamples {
public:
    GallerySamples() = delete;

    // The approved-copy entry the samples carry texts for.
    static constexpr std::int64_t kApprovedCopyNumber = 6;

    static l10n::LanguagePack languagePack();

    static FeatureSpec quietHours();    // ready: three pages and a result
    static FeatureSpec longTexts();     // ready: long name, summary, page and result
    static FeatureSpec onHold();        // explanation withheld
    static FeatureSpec unsupported();   // two pages, of which only the first shows
    static FeatureSpec debugOnly();     // drawn on the debug card
    static FeatureSpec portableOnly();  // greyed out on desktop Macs
    static FeatureSpec keys();
    static FeatureSpec mouse();
    static FeatureSpec audio();
    static FeatureSpec dock();
    static FeatureSpec sleep();
};

}  // namespace quillmar::uikit::gallery
