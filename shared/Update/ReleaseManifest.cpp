/*
 * Turns the bytes of a release manifest into a ReleaseManifest, or into an error that names the
 * first thing found wrong. decode parses the JSON without exceptions, then two Fields readers, one
 * for the top object and one for the nested artifact, copy the values out key by key. A reader
 * keeps the message of its failed lookup; decode hands it on and drops the half-filled manifest.
 */
#include "shared/Update/ReleaseManifest.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "shared/Update/UrlComponents.h"

namespace quillmar::shared {
namespace {

using Json = nlohmann::json;

// Reads the keys of one object in order; the first missing or mistyped key ends the decoding.
class Fields {
public:
    // Holds a reference, so the JSON must outlive the reader. The where text begins each message,
    // as in: artifact "sha256" is missing.
    Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

    bool text(const char* key, std::string& into) {
        auto found = lookup(key);
        if (!found) return false;
        if (!found->is_string()) return fail(key, "is not a string");
        into = found->get<std::string>();
        return true;
    }

    // The parser stores non-negative integers as unsigned and negative ones as signed, so unsigned
    // is tried first: 9223372036854775808 is refused there instead of wrapping to a negative
    // number. A value such as 12.0 is stored as floating point and refused.
    bool integer(const char* key, std::int64_t& into) {
        auto found = lookup(key);
        if (!found) return false;
        if (found->is_number_unsigned()) {
            if (found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(key, "does not fit a 64-bit integer");
            into = static_cast<std::int64_t>(found->get<std::uint64_t>());
            return true;
        }
        if (!found->is_number_integer()) return fail(key, "is not an integer");
        into = found->get<std::int64_t>();
        return true;
    }

    const Json* object(const char* key) {
        auto found = lookup(key);
        if (!found) return nullptr;
        if (!found->is_object()) {
            fail(key, "is not an object");
            return nullptr;
        }
        return found;
    }

    const std::string& error() const { return error_; }

private:
    const Json* lookup(const char* key) {
        auto found = object_.find(key);
        if (found == object_.end()) {
            fail(key, "is missing");
            return nullptr;
        }
        return &*found;
    }
    bool fail(const char* key, const char* why) {
        error_ = where_ + "\"" + key + "\" " + why;
        return false;
    }

    const Json& object_;
    std::string where_;
    std::string error_;
};

}  // namespace

std::variant<ReleaseManifest, ManifestDecodingError> ReleaseManifest::decode(std::string_view bytes) {
    // The last two arguments mean no callback and no exceptions; a syntax error comes back as a
    // discarded value.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded()) return ManifestDecodingError{"the manifest is not JSON"};
    if (!document.is_object()) return ManifestDecodingError{"the manifest is not a JSON object"};

    ReleaseManifest manifest;
    Fields top(document, "");
    // The chain stops at the first false, so error() belongs to the first bad key in this order.
    if (!top.text("schema_version", manifest.schemaVersion) || !top.text("channel", manifest.channel) ||
        !top.text("version", manifest.version) || !top.text("bundle_version", manifest.bundleVersion) ||
        !top.text("platform", manifest.platform) || !top.text("minimum_macos", manifest.minimumMacOS))
        return ManifestDecodingError{top.error()};
    const Json* artifact = top.object("artifact");
    if (!artifact) return ManifestDecodingError{top.error()};

    Fields inner(*artifact, "artifact ");
    Artifact& out = manifest.artifact;
    if (!inner.text("file_name", out.fileName) || !inner.text("url", out.url) || !inner.text("sha256", out.sha256) ||
        !inner.integer("size_bytes", out.sizeBytes))
        return ManifestDecodingError{inner.error()};
    if (out.url.empty() || !shared::UrlComponents::isReference(out.url))
        return ManifestDecodingError{"artifact \"url\" is not a URL"};
    return manifest;
}

}  // namespace quillmar::shared
