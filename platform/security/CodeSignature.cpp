/*
 * Converts a signature record between its fields, the text that gets signed and the JSON kept on
 * disk, and names the file that holds it. When signing, the claims, digest and size must be set
 * before signedMessage() is called, and the signature before toJson(). parse() checks the form of
 * every field it takes over but does not verify the signature, so a parsed record proves nothing
 * until its signature has been checked against signedMessage().
 */
#include "platform/security/CodeSignature.h"

#include <nlohmann/json.hpp>

#include "platform/core/Base64.h"

namespace quillmar::platform {
namespace {

// Upper-case digits fail, so a digest has one spelling only and two can be compared as plain text.
bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool CodeSignature::isValidIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 255) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

std::filesystem::path CodeSignature::pathFor(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    // Appends to the whole name and keeps the extension: "tool.bin" becomes "tool.bin.qmsig".
    path += std::string(kFileSuffix);
    return path;
}

// Line order, spelling and the final newline are all part of what is signed, so a change to one
// makes earlier signatures fail. With size 10 and the runtime flag set, the text ends in the lines
// "size:10" and "hardenedRuntime:1".
std::string CodeSignature::signedMessage() const {
    std::string message(kFormat);
    message += "\nbundleIdentifier:" + bundleIdentifier;
    message += "\nteamIdentifier:" + teamIdentifier;
    message += "\nsha256:" + sha256;
    message += "\nsize:" + std::to_string(size);
    message += std::string("\nhardenedRuntime:") + (hardenedRuntime ? "1" : "0");
    message += "\n";
    return message;
}

std::string CodeSignature::toJson() const {
    // The ordered type keeps the fields as inserted here; the plain json type would sort them by
    // name.
    nlohmann::ordered_json json;
    json["format"] = kFormat;
    json["bundleIdentifier"] = bundleIdentifier;
    json["teamIdentifier"] = teamIdentifier;
    json["sha256"] = sha256;
    json["size"] = size;
    json["hardenedRuntime"] = hardenedRuntime;
    json["keyId"] = keyId;
    json["signature"] = base64Encode(signature);
    return json.dump(2) + "\n";
}

std::optional<CodeSignature> CodeSignature::parse(std::string_view text, std::string* error) {
    // The last argument turns exceptions off: broken text comes back as a discarded value.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        fail(error, "signature file is not a JSON object");
        return std::nullopt;
    }
    // Gives null both for a missing field and for one that is not a string. The pointers lead into
    // json, so they last only as long as it does; the record takes copies.
    auto text_of = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* format = text_of("format");
    if (!format || *format != kFormat) {
        fail(error, "unknown signature format");
        return std::nullopt;
    }
    CodeSignature signature;
    const std::string* bundle = text_of("bundleIdentifier");
    const std::string* team = text_of("teamIdentifier");
    const std::string* digest = text_of("sha256");
    const std::string* keyId = text_of("keyId");
    const std::string* encoded = text_of("signature");
    auto size = json.find("size");
    auto runtime = json.find("hardenedRuntime");
    // The parser marks only whole numbers from zero up as unsigned, so a size of -1 or 1.5 is
    // refused here.
    if (!bundle || !team || !digest || !keyId || !encoded || size == json.end() || !size->is_number_unsigned() ||
        runtime == json.end() || !runtime->is_boolean()) {
        fail(error, "signature file lacks a field or has one of the wrong type");
        return std::nullopt;
    }
    if (!isValidIdentifier(*bundle) || !isValidIdentifier(*team)) {
        fail(error, "signature file names an invalid identifier");
        return std::nullopt;
    }
    if (!isLowerHex(*digest, 64) || !isLowerHex(*keyId, 64)) {
        fail(error, "signature file has a malformed digest or key id");
        return std::nullopt;
    }
    auto bytes = base64Decode(*encoded);
    // An Ed25519 signature is 64 bytes long.
    if (!bytes || bytes->size() != 64) {
        fail(error, "signature file has a malformed signature");
        return std::nullopt;
    }
    signature.bundleIdentifier = *bundle;
    signature.teamIdentifier = *team;
    signature.sha256 = *digest;
    signature.size = size->get<std::uint64_t>();
    signature.hardenedRuntime = runtime->get<bool>();
    signature.keyId = *keyId;
    signature.signature = std::move(*bytes);
    return signature;
}

}  // namespace quillmar::platform
