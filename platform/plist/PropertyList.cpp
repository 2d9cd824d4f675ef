/*
 * Converts between property lists and JSON values, with libplist doing the reading and writing of
 * the formats. Parsing builds a libplist tree and copies it recursively into JSON; writing builds
 * a tree from JSON and passes it to the XML or the binary writer. Both directions are all or
 * nothing: one value that can't be converted makes the whole result empty. Dates become text when
 * parsed, so writing that JSON again produces strings in their place.
 */
#include "platform/plist/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace quillmar::platform {
namespace {

// Frees a whole tree from its root, so it may only own a root or a node not yet attached to a
// parent.
struct PlistDeleter {
    void operator()(void* node) const {
        if (node) plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr std::int64_t kAppleEpochOffset = 978307200;

// Copies a node and everything below it; the tree stays the caller's. The root has depth 0, so 256
// levels below it are accepted and the next one fails the conversion.
std::optional<nlohmann::json> toJson(plist_t node, int depth) {
    // A property list nested deeper than any real one is refused rather than recursed into.
    if (!node || depth > 256) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            nlohmann::json object = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            // Without an iterator the dictionary is treated as empty, not as an error.
            if (!iter) return object;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                // The key is a copy that must be freed on each pass, whereas the value still
                // belongs to the tree. A null value marks the end of the dictionary.
                plist_dict_next_item(node, iter, &key, &value);
                if (!value) {
                    std::free(key);
                    break;
                }
                std::string name = key ? key : "";
                std::free(key);
                auto converted = toJson(value, depth + 1);
                if (!converted) {
                    // The iterator is a plain allocation with no owner, so each way out of the
                    // loop has to free it.
                    std::free(iter);
                    return std::nullopt;
                }
                object[name] = std::move(*converted);
            }
            std::free(iter);
            return object;
        }
        case PLIST_ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i) {
                auto converted = toJson(plist_array_get_item(node, i), depth + 1);
                if (!converted) return std::nullopt;
                array.push_back(std::move(*converted));
            }
            return array;
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // Taking the length from libplist keeps any zero bytes inside the text.
            return nlohmann::json(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return nlohmann::json(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // libplist keeps negative integers in two's complement.
            if (value > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return nlohmann::json(static_cast<std::int64_t>(value));
            return nlohmann::json(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return nlohmann::json(value);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            // With no buffer both pointers are null and the range is empty, giving empty data.
            std::vector<std::uint8_t> data(bytes, bytes + (bytes ? length : 0));
            // A binary value stays distinct from a string, so fromJson can turn it back into a
            // data node.
            return nlohmann::json::binary(std::move(data));
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // The offset is 64 bits wide, so the sum can't overflow the 32-bit seconds: 86400
            // gives 978393600, which prints as 2001-01-02T00:00:00Z. Microseconds are dropped.
            std::time_t unix = static_cast<std::time_t>(seconds + kAppleEpochOffset);
            std::tm utc{};
            if (!gmtime_r(&unix, &utc)) return std::nullopt;
            // The text takes 20 characters and a terminator, as 32-bit seconds reach only about 68
            // years either side of 2001 and the year keeps four digits.
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
            return nlohmann::json(std::string(text));
        }
        default:
            // Other node types, such as UIDs, have no JSON form here and fail the whole document.
            return std::nullopt;
    }
}

// Returns a new tree that the caller must own or attach, or null on failure. The same depth limit
// applies as when parsing.
plist_t fromJson(const nlohmann::json& value, int depth) {
    if (depth > 256) return nullptr;
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            PlistPtr dict(plist_new_dict());
            for (const auto& [key, member] : value.items()) {
                plist_t item = fromJson(member, depth + 1);
                // Returning early frees the unfinished dictionary along with the items already
                // attached to it.
                if (!item) return nullptr;
                // The dictionary takes ownership of the item, so it must not be freed separately.
                plist_dict_set_item(dict.get(), key.c_str(), item);
            }
            return dict.release();
        }
        case nlohmann::json::value_t::array: {
            PlistPtr array(plist_new_array());
            for (const auto& member : value) {
                plist_t item = fromJson(member, depth + 1);
                if (!item) return nullptr;
                plist_array_append_item(array.get(), item);
            }
            // Release gives the finished array to the caller; until then the pointer would free it
            // on an early return.
            return array.release();
        }
        case nlohmann::json::value_t::string:
            return plist_new_string(value.get_ref<const std::string&>().c_str());
        case nlohmann::json::value_t::boolean:
            return plist_new_bool(value.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_unsigned:
            return plist_new_uint(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: {
            const auto number = value.get<std::int64_t>();
            // Negative integers are refused, which fails the whole document; other signed ones are
            // stored as unsigned.
            if (number < 0) return nullptr;
            return plist_new_uint(static_cast<std::uint64_t>(number));
        }
        case nlohmann::json::value_t::number_float:
            return plist_new_real(value.get<double>());
        case nlohmann::json::value_t::binary: {
            const auto& bytes = value.get_binary();
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        default:
            // JSON null ends here, so a single null member makes the write fail instead of being
            // left out.
            return nullptr;
    }
}

// The value written out by one of libplist's writers; the writer's buffer is freed with `release`.
template <class Write, class Release>
std::optional<std::string> serialized(const nlohmann::json& value, Write write, Release release) {
    PlistPtr root(fromJson(value, 0));
    if (!root) return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    write(root.get(), &out, &length);
    // The writer's success is judged by its output pointer alone, which starts as null.
    if (!out) return std::nullopt;
    // Copied by length, because binary output may contain zero bytes.
    std::string result(out, length);
    release(out);
    return result;
}

}  // namespace

std::optional<nlohmann::json> PropertyList::parse(std::string_view bytes) {
    // The size is narrowed to 32 bits for libplist; without this check 4294967296 bytes would be
    // passed as 0.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // The tree is owned from here on and freed on return, which is fine because toJson copies
    // everything it keeps.
    PlistPtr owned(root);
    if (!root) return std::nullopt;
    return toJson(root, 0);
}

std::optional<std::string> PropertyList::xml(const nlohmann::json& value) {
    // Each writer is paired with its own release function, which must match the one that allocated
    // the buffer.
    return serialized(value, plist_to_xml, plist_to_xml_free);
}

std::optional<std::string> PropertyList::binary(const nlohmann::json& value) {
    return serialized(value, plist_to_bin, plist_to_bin_free);
}

}  // namespace quillmar::platform
