#pragma once

#include <functional>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// Calls `retext` now and again at every change of the interface language, for as long as the
// returned subscription is kept: how a view shows its texts in the language of the moment.
inline base::Subscription followLanguage(const KitEnvironment& kit, std::function<void()> retext) {
    auto subscription = kit.selectedLanguage.subscribe([retext](const std::string&) { retext(); });
    retext();
    return subscription;
}

}  // namespace quillmar::uikit
