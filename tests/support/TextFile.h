#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::testing {

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Makes the parent folders; the file gets `mode`.
void writeFile(const std::filesystem::path& file, const std::string& text, mode_t mode = 0644);
// The names of a folder's entries, sorted; none for a folder that is not there.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace quillmar::testing
