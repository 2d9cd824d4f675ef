/*
 * Derives a feature's list of page keys once, at construction, and moves an index over it. The
 * index is clamped at the start and previous() and next() stop at the ends, so it stays in range.
 * An empty list still counts as one page for the counter and the dots.
 */
#include "Quillmar/UIKit/DetailModalModel.h"

#include <algorithm>

namespace quillmar::uikit {
namespace {

const FeatureModalPage& onHoldPage() {
    static const FeatureModalPage page{.heading = "feature.guide.hold.heading", .content = "feature.guide.hold.body"};
    return page;
}

// The key itself names the body text, and the heading's key is built from it: "a.b" gives
// "a.b.heading".
FeatureModalPage pageFor(const std::string& key) {
    return FeatureModalPage{.heading = key + ".heading", .content = key};
}

}  // namespace

// pages_ is built from the member spec_, as the argument has been moved from by then; this relies
// on spec_ being declared first. The environment is held by reference and must outlive the model.
DetailModalModel::DetailModalModel(FeatureSpec spec, Binding<bool> isPresented, const KitEnvironment& environment,
                                   int page)
    : spec_(std::move(spec)),
      isPresented_(std::move(isPresented)),
      environment_(environment),
      pages_(pagesFor(spec_)),
      page_(page) {
    clampPage();
}

std::vector<FeatureModalPage> DetailModalModel::pagesFor(const FeatureSpec& spec) {
    switch (spec.guideAvailability) {
        case FeatureGuideAvailability::copyReady: {
            std::vector<FeatureModalPage> pages;
            pages.reserve(spec.modal.size());
            for (const auto& key : spec.modal) pages.push_back(pageFor(key));
            return pages;
        }
        case FeatureGuideAvailability::hold:
            return {onHoldPage()};
        case FeatureGuideAvailability::unsupported:
            if (spec.modal.empty()) return {onHoldPage()};
            return {pageFor(spec.modal.front())};
    }
    // Reached only by a value outside the enumeration, which is treated like a withheld feature.
    return {onHoldPage()};
}

int DetailModalModel::pageCountShown() const {
    return std::max(1, static_cast<int>(pages_.size()));
}

int DetailModalModel::lastIndex() const {
    // The cast comes before the subtraction: an unsigned size of 0 would wrap round instead of
    // giving -1, which is then raised to 0.
    return std::max(0, static_cast<int>(pages_.size()) - 1);
}

std::optional<FeatureModalPage> DetailModalModel::currentPage() const {
    // A ready spec without modal keys has no page to index: it shows an empty body rather
    // than reading past the end of the list.
    if (pages_.empty()) return std::nullopt;
    return pages_[static_cast<std::size_t>(std::min(page_, lastIndex()))];
}

bool DetailModalModel::showsFinalResult() const {
    // An empty list has last index 0, which is also its page, so a ready spec without modal keys
    // still shows its result.
    return !spec_.result.empty() && spec_.guideAvailability == FeatureGuideAvailability::copyReady &&
           page_ == lastIndex();
}

std::vector<bool> DetailModalModel::dots() const {
    std::vector<bool> dots(static_cast<std::size_t>(pageCountShown()), false);
    if (page_ >= 0 && page_ < pageCountShown()) dots[static_cast<std::size_t>(page_)] = true;
    return dots;
}

void DetailModalModel::previous() {
    if (page_ > 0) --page_;
}

void DetailModalModel::next() {
    if (page_ < lastIndex()) ++page_;
}

void DetailModalModel::close() {
    isPresented_.write(false);
}

void DetailModalModel::clampPage() {
    // With three pages, 7 becomes 2 and -1 becomes 0. The count is at least 1, so the upper bound
    // never drops below the lower, as std::clamp requires.
    page_ = std::clamp(page_, 0, pageCountShown() - 1);
}

std::string DetailModalModel::title() const {
    return environment_.tr(spec_.title);
}

std::string DetailModalModel::heading() const {
    const auto current = currentPage();
    if (!current) return {};
    // A heading is composed from its page's key: one the texts lack is left out, never shown as
    // its key.
    std::string text = environment_.tr(current->heading);
    return text == current->heading ? std::string() : text;
}

std::string DetailModalModel::body() const {
    const auto current = currentPage();
    return current ? environment_.tr(current->content) : std::string();
}

std::string DetailModalModel::finalResultLabel() const {
    return environment_.tr("detail.final_result");
}

std::string DetailModalModel::finalResult() const {
    return environment_.tr(spec_.result);
}

std::string DetailModalModel::previousTitle() const {
    return environment_.tr("common.previous");
}

std::string DetailModalModel::nextTitle() const {
    return environment_.tr("common.next");
}

std::string DetailModalModel::closeTitle() const {
    return environment_.tr("common.close");
}

std::string DetailModalModel::counterText() const {
    // The index counts from 0: index 1 of three pages gives "2/3", and an empty list gives "1/1".
    return std::to_string(page_ + 1) + "/" + std::to_string(pageCountShown());
}

}  // namespace quillmar::uikit
