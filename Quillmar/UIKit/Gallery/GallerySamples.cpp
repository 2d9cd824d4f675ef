#include "Quillmar/UIKit/Gallery/GallerySamples.h"

#include <string>

#include "Quillmar/UIKit/Gallery/GallerySamplesJson.h"

namespace quillmar::uikit::gallery {
namespace {

FeatureSpec sample(std::int64_t id, const std::string& name, std::vector<std::string> pages = {},
                   bool withResult = false) {
    const std::string prefix = "gallery.feature." + name;
    std::vector<std::string> modal;
    for (const auto& page : pages) modal.push_back(prefix + "." + page);
    return FeatureSpec{.id = id,
                       .title = prefix + ".title",
                       .uiLabel = prefix + ".summary",
                       .modal = std::move(modal),
                       .result = withResult ? prefix + ".result" : ""};
}

}  // namespace

l10n::LanguagePack GallerySamples::languagePack() {
    return l10n::LanguagePack::parse(gallerySamplesJson()).value_or(l10n::LanguagePack());
}

FeatureSpec GallerySamples::quietHours() {
    return sample(1, "quiet", {"page1", "page2", "page3"}, true);
}

FeatureSpec GallerySamples::longTexts() {
    return sample(2, "long", {"page1"}, true);
}

FeatureSpec GallerySamples::onHold() {
    FeatureSpec spec = sample(3, "quiet", {"page1", "page2"}, true);
    spec.guideAvailability = FeatureGuideAvailability::hold;
    return spec;
}

FeatureSpec GallerySamples::unsupported() {
    FeatureSpec spec = sample(4, "helper", {"page1", "page2"});
    spec.guideAvailability = FeatureGuideAvailability::unsupported;
    return spec;
}

FeatureSpec GallerySamples::debugOnly() {
    FeatureSpec spec = sample(5, "sleep", {});
    spec.title = "lid_open_lock";
    return spec;
}

FeatureSpec GallerySamples::portableOnly() {
    FeatureSpec spec = sample(6, "long", {"page1"}, true);
    spec.isDesktopGreyOut = true;
    return spec;
}

FeatureSpec GallerySamples::keys() {
    return sample(7, "keys");
}

FeatureSpec GallerySamples::mouse() {
    return sample(8, "mouse");
}

FeatureSpec GallerySamples::audio() {
    return sample(9, "audio");
}

FeatureSpec GallerySamples::dock() {
    return sample(10, "dock");
}

FeatureSpec GallerySamples::sleep() {
    return sample(11, "sleep");
}

}  // namespace quillmar::uikit::gallery
