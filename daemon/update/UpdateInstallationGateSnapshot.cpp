/*
 * Converts the transaction marker between its in-memory form and property list bytes. Encoding
 * writes eight keys, with the id in its text form; decoding looks up the same eight and builds a
 * snapshot only once the whole set has passed, so a caller never gets one that is partly filled.
 * Neither direction touches a file or a lock.
 */
#include <limits>

#include "daemon/update/UpdateInstallationGate.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::update {

std::optional<std::string> UpdateInstallationGate::Snapshot::propertyList() const {
    // A negative owner yields no bytes at all, while zero, the field's default, is still encoded.
    if (ownerPID < 0) return std::nullopt;
    return platform::PropertyList::xml(nlohmann::json{{"transactionID", transactionID.string()},
                                                      {"stagedPackagePath", stagedPackagePath},
                                                      {"expectedVersion", expectedVersion},
                                                      {"expectedBundleVersion", expectedBundleVersion},
                                                      {"expectedDaemonSHA256", expectedDaemonSHA256},
                                                      {"source", source},
                                                      {"ownerPID", ownerPID},
                                                      {"startedAtUTC", startedAtUTC}});
}

std::optional<UpdateInstallationGate::Snapshot> UpdateInstallationGate::Snapshot::decode(std::string_view bytes) {
    auto plist = platform::PropertyList::parse(bytes);
    if (!plist || !plist->is_object()) return std::nullopt;
    // A missing key and a value of another type end the same way, as an absent text that the check
    // after the lookups refuses.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = plist->find(key);
        if (it == plist->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("transactionID");
    auto staged = text("stagedPackagePath");
    auto version = text("expectedVersion");
    auto build = text("expectedBundleVersion");
    auto digest = text("expectedDaemonSHA256");
    auto source = text("source");
    auto started = text("startedAtUTC");
    auto pid = plist->find("ownerPID");
    if (!id || !staged || !version || !build || !digest || !source || !started) return std::nullopt;
    if (pid == plist->end() || !pid->is_number_integer()) return std::nullopt;
    // Read at 64 bits so that the range check sees the stored number: 4294967297 is refused here,
    // where narrowing it straight to 32 bits would give 1.
    const auto pidValue = pid->get<std::int64_t>();
    if (pidValue < std::numeric_limits<std::int32_t>::min() || pidValue > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto uuid = shared::Uuid::parse(*id);
    if (!uuid) return std::nullopt;
    // The values go in by position, so their order must be that of Snapshot's fields; six of them
    // are strings, and a swapped pair would still compile.
    return Snapshot{*uuid, *staged, *version, *build, *digest, *source, static_cast<std::int32_t>(pidValue), *started};
}

}  // namespace quillmar::update
