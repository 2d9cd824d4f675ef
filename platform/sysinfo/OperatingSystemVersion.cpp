/*
 * Reads the system version from a property list and answers whether it is at least a given one.
 * Each failure on the way, from reading the file to parsing the number, ends in an absent version,
 * which the comparison turns into false. The file is read anew at each query.
 */
#include "platform/sysinfo/OperatingSystemVersion.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::platform {
namespace {

// The real file is well under a kilobyte; anything this large is not it.
constexpr std::size_t kMaximumFileBytes = 64 * 1024;

}  // namespace

bool OperatingSystemVersion::isOperatingSystemAtLeast(const OperatingSystemVersionNumber& version) const {
    auto running = operatingSystemVersion();
    // Compared field by field, major first: 14.0.0 is at least 13.6.1.
    return running && *running >= version;
}

SystemVersionPlist::SystemVersionPlist(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<OperatingSystemVersionNumber> SystemVersionPlist::operatingSystemVersion() const {
    auto read = readFileLimited(file_, kMaximumFileBytes);
    if (!read.ok()) return std::nullopt;
    auto plist = PropertyList::parse(*read.data);
    if (!plist || !plist->is_object()) return std::nullopt;
    auto product = plist->find("ProductVersion");
    if (product == plist->end() || !product->is_string()) return std::nullopt;
    return parseProductVersion(product->get<std::string>());
}

std::optional<OperatingSystemVersionNumber> SystemVersionPlist::parseProductVersion(std::string_view text) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::int64_t value = 0;
        // The first character is checked because from_chars would accept a minus sign; the empty
        // test catches "14." and "14..2".
        if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Rejects numbers too large for 64 bits and trailing characters, as in "2b".
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    // Missing parts become zero: "14.2" gives 14, 2, 0.
    parts.resize(3, 0);
    return OperatingSystemVersionNumber{parts[0], parts[1], parts[2]};
}

}  // namespace quillmar::platform
