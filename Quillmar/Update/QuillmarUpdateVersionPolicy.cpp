/*
 * Decides whether a release is newer than the installed app by comparing lists of numbers.
 * `isNewer` parses all four texts, splits a legacy version into version and build, and lets
 * `compare` order first the versions and then, on a tie, the builds.
 */
#include "Quillmar/Update/QuillmarUpdateVersionPolicy.h"

#include <algorithm>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"

namespace quillmar::settings {

std::optional<std::vector<std::int64_t>> QuillmarUpdateVersionPolicy::numericComponents(std::string_view text) {
    return shared::QuillmarUpdateManifestPolicy::numericComponents(text);
}

QuillmarUpdateVersionPolicy::Ordering QuillmarUpdateVersionPolicy::compare(const std::vector<std::int64_t>& lhs,
                                                                           const std::vector<std::int64_t>& rhs) {
    const std::size_t length = std::max(lhs.size(), rhs.size());
    for (std::size_t i = 0; i < length; ++i) {
        // The shorter list is padded with zeros: [1,2,1] against [1,2] ends with 1 against 0, so
        // it is descending.
        const std::int64_t left = i < lhs.size() ? lhs[i] : 0;
        const std::int64_t right = i < rhs.size() ? rhs[i] : 0;
        if (left != right) return left > right ? Ordering::descending : Ordering::ascending;
    }
    return Ordering::same;
}

bool QuillmarUpdateVersionPolicy::isNewer(std::string_view manifestVersion, std::string_view manifestBundleVersion,
                                          std::string_view installedVersion, std::string_view installedBundleVersion) {
    const auto iv = numericComponents(installedVersion);
    const auto ib = numericComponents(installedBundleVersion);
    const auto mv = numericComponents(manifestVersion);
    const auto mb = numericComponents(manifestBundleVersion);
    if (!iv || !ib || !mv || !mb) return false;

    std::vector<std::int64_t> version = *mv;
    std::vector<std::int64_t> build = *mb;
    const bool legacy = *mb == std::vector<std::int64_t>{1} && mv->size() >= iv->size() + 2 &&
                        std::equal(iv->begin(), iv->end(), mv->begin());
    if (legacy) {
        version = *iv;
        build.assign(mv->begin() + static_cast<std::ptrdiff_t>(iv->size()), mv->end());
    }
    switch (compare(version, *iv)) {
        case Ordering::ascending:
            return false;
        case Ordering::descending:
            return true;
        case Ordering::same:
            return compare(build, *ib) == Ordering::descending;
    }
    return false;
}

}  // namespace quillmar::settings
