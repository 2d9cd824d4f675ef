/*
 * Turns the backup inventory into a property list and back, with a JSON value as the step between.
 * Decoding is strict about types and gives up at the first wrong one, but it does not judge
 * meaning: the schema name, the set of components and the digests are checked by UpdateBackup
 * after decoding.
 */
#include "daemon/update/UpdateBackupInventory.h"

#include "platform/plist/PropertyList.h"

namespace quillmar::update {
namespace {

nlohmann::json releaseDictionary(const PriorRelease& release) {
    return {{"version", release.version},
            {"bundle_version", release.bundleVersion},
            {"daemon_sha256", release.daemonSHA256},
            {"recovery_protocol", release.recoveryProtocol}};
}

std::optional<PriorRelease> decodeRelease(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? &*it : nullptr;
    };
    auto protocol = value.find("recovery_protocol");
    // All four fields are checked before any is read, because indexing a const JSON object with a
    // missing key is undefined. A protocol stored as text or as a fraction is refused.
    if (!text("version") || !text("bundle_version") || !text("daemon_sha256") || protocol == value.end() ||
        !protocol->is_number_integer())
        return std::nullopt;
    return PriorRelease{value["version"].get<std::string>(), value["bundle_version"].get<std::string>(),
                        value["daemon_sha256"].get<std::string>(), protocol->get<std::int64_t>()};
}

}  // namespace

std::optional<std::string> UpdateBackupInventory::propertyList() const {
    nlohmann::json root = nlohmann::json::object();
    root["schema_version"] = schemaVersion;
    root["transaction_id"] = transactionID.string();
    // The empty dictionary is set before the loop so that the key is written even for an empty
    // map; decode requires both dictionaries to be there. The optional releases are left out
    // instead.
    root["components"] = nlohmann::json::object();
    for (const auto& [key, present] : components) root["components"][key] = present;
    root["digests"] = nlohmann::json::object();
    for (const auto& [key, digest] : digests) root["digests"][key] = digest;
    if (priorRelease) root["prior_release"] = releaseDictionary(*priorRelease);
    if (repairBaseline) root["repair_baseline"] = releaseDictionary(*repairBaseline);
    return platform::PropertyList::xml(root);
}

std::optional<UpdateBackupInventory> UpdateBackupInventory::decode(std::string_view bytes) {
    auto root = platform::PropertyList::parse(bytes);
    if (!root || !root->is_object()) return std::nullopt;
    auto schema = root->find("schema_version");
    auto transaction = root->find("transaction_id");
    auto components = root->find("components");
    auto digests = root->find("digests");
    if (schema == root->end() || !schema->is_string() || transaction == root->end() || !transaction->is_string() ||
        components == root->end() || !components->is_object() || digests == root->end() || !digests->is_object())
        return std::nullopt;
    auto id = shared::Uuid::parse(transaction->get<std::string>());
    if (!id) return std::nullopt;

    UpdateBackupInventory inventory;
    // Any string is accepted here, so an unknown schema still decodes and is turned down later by
    // backupBaselineShapeIsValid.
    inventory.schemaVersion = schema->get<std::string>();
    inventory.transactionID = *id;
    for (const auto& [key, value] : components->items()) {
        if (!value.is_boolean()) return std::nullopt;
        inventory.components[key] = value.get<bool>();
    }
    for (const auto& [key, value] : digests->items()) {
        if (!value.is_string()) return std::nullopt;
        inventory.digests[key] = value.get<std::string>();
    }
    for (const auto& [key, field] : {std::pair{"prior_release", &inventory.priorRelease},
                                     std::pair{"repair_baseline", &inventory.repairBaseline}}) {
        auto it = root->find(key);
        if (it == root->end()) continue;
        *field = decodeRelease(*it);
        // A missing release stays empty, but one that is present and malformed fails the whole
        // decode, so damage is not mistaken for absence.
        if (!*field) return std::nullopt;
    }
    return inventory;
}

}  // namespace quillmar::update
