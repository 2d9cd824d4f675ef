/*
 * Keeps the user's names for keyboards and mice in the defaults store, with a copy in memory that
 * answers lookups. The constructor loads what it can read and holds the rest in unread_. Each
 * successful setAlias changes the map and writes it back whole through save, which first moves
 * unread_ to a separate key so that the overwrite does not lose it.
 */
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"

#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::input {
namespace {

// Decodes one UTF-8 scalar at `at`; false on a malformed sequence.
bool nextAliasScalar(const std::string& text, std::size_t& at, char32_t& scalar) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte in this
    // place matches no case and gives 0.
    int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    // The shift leaves only the payload bits of the lead byte. For C3 A9 the mask is 0x1F, which
    // gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    scalar = length == 1 ? byte : byte & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 2) return false;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    // The position moves only after a complete sequence; on failure it stays at the lead byte.
    at += length;
    return true;
}

// Unicode general categories Cc (controls) and Cf (format characters: joiners, direction
// marks, invisible operators, tags).
bool isControlOrFormat(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    static constexpr std::pair<char32_t, char32_t> format[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}};
    for (const auto& [first, last] : format)
        if (c >= first && c <= last) return true;
    return false;
}

}  // namespace

std::string_view rawValue(UtilityPeripheralAliasKind kind) {
    return kind == UtilityPeripheralAliasKind::keyboard ? "keyboard" : "mouse";
}

// The kind in front keeps a keyboard and a mouse with the same device ID apart, as in
// "keyboard:42" and "mouse:42".
std::string UtilityDeviceAliasTarget::id() const {
    return std::string(rawValue(kind)) + ":" + deviceID;
}

UtilityPeripheralAliasError::UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode code)
    : UtilityError("UtilityPeripheralAliasError", static_cast<long>(code),
                   code == UtilityPeripheralAliasErrorCode::invalidName ? "invalidName" : "disconnected"),
      reason_(code) {}

UtilityPeripheralAliasStore::UtilityPeripheralAliasStore(platform::DefaultsStore& defaults) : defaults_(defaults) {
    const auto stored = defaults_.value(storeKey);
    if (!stored) return;
    // A version other than 1 counts as unreadable too: the whole value is set aside and the store
    // starts without aliases.
    const bool readable = stored->is_object() && stored->contains("version") && (*stored)["version"] == 1 &&
                          stored->contains("aliases") && (*stored)["aliases"].is_object();
    if (!readable) {
        unread_ = *stored;
        return;
    }
    nlohmann::json skipped = nlohmann::json::object();
    // Kinds are not checked against the known ones, so an object under an unfamiliar kind is
    // loaded and written back by save.
    for (const auto& [kind, names] : (*stored)["aliases"].items()) {
        if (!names.is_object()) {
            skipped[kind] = names;
            continue;
        }
        auto& map = aliases_[kind];
        for (const auto& [id, name] : names.items()) {
            if (name.is_string())
                map[id] = name.get<std::string>();
            else
                skipped[kind][id] = name;  // one bad entry does not cost the others
        }
    }
    // The leftovers get the same outer shape as the stored value. From {"mouse": {"a": "Desk",
    // "b": 5}} the map takes "a", and "b" with its 5 ends up here.
    if (!skipped.empty()) unread_ = nlohmann::json{{"version", 1}, {"aliases", skipped}};
}

std::optional<std::string> UtilityPeripheralAliasStore::alias(UtilityPeripheralAliasKind kind,
                                                              const std::string& id) const {
    const auto names = aliases_.find(std::string(rawValue(kind)));
    if (names == aliases_.end()) return std::nullopt;
    const auto found = names->second.find(id);
    if (found == names->second.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UtilityPeripheralAliasStore::validatedName(const std::string& name) {
    std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(name);
    // The length is measured after trimming, so surrounding blanks do not count towards the limit.
    if (trimmed.empty() || shared::UnicodeText::characterCount(trimmed) > maximumCharacters) return std::nullopt;
    for (std::size_t at = 0; at < trimmed.size();) {
        char32_t scalar = 0;
        // The format characters include the joiner U+200D, so an emoji built from joined parts is
        // refused as well.
        if (!nextAliasScalar(trimmed, at, scalar) || isControlOrFormat(scalar)) return std::nullopt;
    }
    return trimmed;
}

void UtilityPeripheralAliasStore::setAlias(const std::optional<std::string>& name, UtilityPeripheralAliasKind kind,
                                           const std::string& id) {
    if (id.empty()) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::invalidName);
    const std::string kindName(rawValue(kind));
    if (!name) {
        // Removing an alias that does not exist is no error, and the store is still written.
        if (const auto names = aliases_.find(kindName); names != aliases_.end()) names->second.erase(id);
        save();
        return;
    }
    const auto valid = validatedName(*name);
    // Thrown before the map is touched, so a refused name leaves the earlier alias in place.
    if (!valid) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::invalidName);
    aliases_[kindName][id] = *valid;
    save();
}

void UtilityPeripheralAliasStore::save() {
    // Must happen before storeKey is overwritten, since the unreadable entries exist nowhere else
    // in the store. If setting them aside fails, the throw leaves the stored value as it was and
    // unread_ filled for the next attempt.
    if (unread_) {
        nlohmann::json kept = defaults_.value(keptAsideKey).value_or(nlohmann::json::array());
        if (!kept.is_array()) kept = nlohmann::json::array();
        // Added to the list, so entries set aside on earlier occasions remain.
        kept.push_back(*unread_);
        if (!defaults_.setValue(keptAsideKey, kept))
            throw UtilityError("UtilityPeripheralAliasStore", 0, "The unreadable aliases could not be kept aside.");
        // Cleared once the entries are stored, so later saves do not add them a second time, even
        // if the write below fails.
        unread_.reset();
    }
    nlohmann::json aliases = nlohmann::json::object();
    for (const auto& [kind, names] : aliases_) aliases[kind] = names;
    if (!defaults_.setValue(storeKey, nlohmann::json{{"version", 1}, {"aliases", aliases}}))
        throw UtilityError("UtilityPeripheralAliasStore", 0, "The aliases could not be saved.");
}

}  // namespace quillmar::utilities::input
