#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/FeatureModalPage.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// The rules of the paged explanation sheet of one feature: which pages exist, which one is
// shown, the counter and the dots, when the final result shows, and what the footer offers.
// Texts are translated in the environment's language each time they are asked for.
class DetailModalModel {
public:
    // `page` is the page to open on (0 for the first); one past the end opens the last.
    DetailModalModel(FeatureSpec spec, Binding<bool> isPresented, const KitEnvironment& environment, int page = 0);

    // The pages of a spec: its modal keys when the copy is ready, the on-hold page when it is
    // withheld, and for an unsupported feature the first key's page (or the on-hold page).
    static std::vector<FeatureModalPage> pagesFor(const FeatureSpec& spec);

    const FeatureSpec& spec() const { return spec_; }
    const std::vector<FeatureModalPage>& pages() const { return pages_; }
    int page() const { return page_; }
    int pageCountShown() const;  // at least 1
    int lastIndex() const;       // at least 0
    // None when the feature spec yields no page at all (a ready spec without modal keys).
    std::optional<FeatureModalPage> currentPage() const;
    bool showsFinalResult() const;
    bool isPreviousEnabled() const { return page_ > 0; }
    // Next while pages remain, else Close.
    bool showsNext() const { return page_ < lastIndex(); }
    // One entry per dot, true for the current page's.
    std::vector<bool> dots() const;

    void previous();
    void next();
    // Sets the presenter's flag to false.
    void close();

    std::string title() const;    // translation of the feature spec's title key
    std::string heading() const;  // empty without a current page
    std::string body() const;     // empty without a current page
    std::string finalResultLabel() const;
    std::string finalResult() const;
    std::string previousTitle() const;
    std::string nextTitle() const;
    std::string closeTitle() const;
    std::string counterText() const;  // "2/3"

private:
    void clampPage();

    FeatureSpec spec_;
    Binding<bool> isPresented_;
    const KitEnvironment& environment_;
    std::vector<FeatureModalPage> pages_;
    int page_ = 0;
};

}  // namespace quillmar::uikit
