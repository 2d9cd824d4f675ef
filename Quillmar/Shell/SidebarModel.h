#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::shell {

// One page button of the sidebar, its title already translated.
struct SidebarItem {
    std::string id;
    std::string title;
    std::string systemImage;
    bool isEnabled = true;

    bool operator==(const SidebarItem&) const = default;
};

struct SidebarGroup {
    std::optional<std::string> title;
    std::vector<SidebarItem> items;

    // The title (or "_" without one), "|", then the items' ids joined with ",".
    std::string id() const;
    bool operator==(const SidebarGroup&) const = default;
};

// A button at the foot of the sidebar.
struct SidebarFooterButton {
    enum class Action { ejectAll, settings, closeWindow };
    Action action;
    std::string title;
    std::string systemImage;
};

// What the sidebar shows, in the interface language: two groups of pages, then eject-all,
// settings and close at the bottom.
class SidebarModel {
public:
    // The group and item keys, in order, untranslated.
    struct ItemSpec {
        std::string_view id;
        std::string_view titleKey;
        std::string_view systemImage;
    };
    struct GroupSpec {
        std::string_view titleKey;
        std::vector<ItemSpec> items;
    };
    static const std::vector<GroupSpec>& groupSpecs();

    static constexpr std::int64_t kEjectAllCopyNumber = 37;
    static constexpr std::string_view kEjectAllFallback = "모든 마운트 해제";
    static constexpr std::string_view kSettingsKey = "dcs_settings";
    static constexpr std::string_view kCloseKey = "ui.shared.1e8c10206f";

    // `closeLanguage`: the close button reads the language stored in the defaults directly.
    SidebarModel(const uikit::KitEnvironment& environment, std::string closeLanguage);

    std::vector<SidebarGroup> groups() const;
    std::vector<SidebarFooterButton> footerButtons() const;

private:
    const uikit::KitEnvironment& environment_;
    std::string closeLanguage_;
};

}  // namespace quillmar::shell
