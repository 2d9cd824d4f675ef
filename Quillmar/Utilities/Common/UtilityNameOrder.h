#pragma once

#include <string_view>

namespace quillmar::utilities {

// Names compared as people read them (and a file browser sorts them): letters without regard
// to case, runs of digits by their value, so "Disk 2" comes before "Disk 10". Negative, zero or
// positive, as a comes before, beside or after b.
int compareNamesAsRead(std::string_view a, std::string_view b);

}  // namespace quillmar::utilities
