#pragma once

#include <string_view>

// The JSON texts of the built-in translation tables, compiled in from
// Quillmar/L10n/Resources/L10n/ (the sources are generated at build time).
namespace quillmar::l10n::resources {

std::string_view sidebarTableJson();
std::string_view mainTableJson();
std::string_view displayNameTableJson();
std::string_view koreanEnglishFallbackJson();

}  // namespace quillmar::l10n::resources
