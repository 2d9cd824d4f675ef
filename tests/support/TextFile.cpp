/*
 * Reads and writes whole files byte for byte and lists folders for the tests' fixtures.
 */
#include "tests/support/TextFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillmar::testing {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& file, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is flushed and closed when this statement ends; the chmod after it sets
    // the exact mode, whatever the umask took away.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillmar::testing
