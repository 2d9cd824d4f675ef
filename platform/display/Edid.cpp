/*
 * Parses a display's EDID base block into its identity numbers and name, and builds such a block
 * from them. Both directions share the same byte offsets, so a block from makeEdid reads back
 * through parseEdid with the same numbers. Parsing checks length, header and checksum before it
 * reads a field, and any failure gives nothing.
 */
#include "platform/display/Edid.h"

#include <algorithm>
#include <numeric>

namespace quillmar::platform {
namespace {

constexpr std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t blockSize = 128;
constexpr std::size_t firstDescriptor = 54;
constexpr std::uint8_t monitorNameTag = 0xFC;

}  // namespace

std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < blockSize || !std::equal(std::begin(header), std::end(header), bytes.begin()))
        return std::nullopt;
    const unsigned sum = std::accumulate(bytes.begin(), bytes.begin() + blockSize, 0u);
    if (sum % 256 != 0) return std::nullopt;
    EdidIdentity identity;
    identity.vendor = static_cast<std::uint32_t>(bytes[8]) << 8 | bytes[9];
    // Low byte first, unlike the vendor above: model 0x1234 is stored as 34 12, vendor 0x10AC as
    // 10 AC.
    identity.model = static_cast<std::uint32_t>(bytes[11]) << 8 | bytes[10];
    identity.serial = static_cast<std::uint32_t>(bytes[15]) << 24 | static_cast<std::uint32_t>(bytes[14]) << 16 |
                      static_cast<std::uint32_t>(bytes[13]) << 8 | bytes[12];
    // Visits the four 18-byte descriptors at offsets 54, 72, 90 and 108.
    for (std::size_t d = firstDescriptor; d + 18 <= firstDescriptor + 4 * 18; d += 18) {
        if (bytes[d] != 0 || bytes[d + 1] != 0 || bytes[d + 3] != monitorNameTag) continue;
        std::string name;
        // The text ends at a newline or after 13 bytes, since a name that fills the field has no
        // terminator.
        for (std::size_t i = d + 5; i < d + 18 && bytes[i] != '\n'; ++i)
            if (bytes[i] >= 0x20 && bytes[i] < 0x7F) name.push_back(static_cast<char>(bytes[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        identity.name = name;
    }
    return identity;
}

std::vector<std::uint8_t> makeEdid(std::uint16_t vendor, std::uint16_t model, std::uint32_t serial,
                                   const std::string& name) {
    std::vector<std::uint8_t> edid(blockSize, 0);
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = vendor >> 8;
    edid[9] = vendor & 0xFF;
    edid[10] = model & 0xFF;
    edid[11] = model >> 8;
    for (int i = 0; i < 4; ++i) edid[12 + i] = (serial >> (8 * i)) & 0xFF;
    edid[18] = 1;  // EDID 1.4
    edid[19] = 4;
    std::uint8_t* descriptor = &edid[firstDescriptor];
    descriptor[3] = monitorNameTag;
    std::string text = name.substr(0, 13);
    if (text.size() < 13) text += '\n';
    text.resize(13, ' ');
    std::copy(text.begin(), text.end(), descriptor + 5);
    const unsigned sum = std::accumulate(edid.begin(), edid.end() - 1, 0u);
    // Brings the block's sum to a multiple of 256: a sum of 1000 leaves 232, so the last byte
    // becomes 24.
    edid[blockSize - 1] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return edid;
}

}  // namespace quillmar::platform
