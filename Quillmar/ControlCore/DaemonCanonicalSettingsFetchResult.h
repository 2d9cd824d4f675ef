#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// The outcome of one read of the daemon's canonical user settings.
struct DaemonCanonicalSettingsFetchResult {
    enum class Kind {
        loaded,       // the daemon reloaded its settings file and returned it
        unavailable,  // no answer, or one that cannot be used
        absent,       // the daemon has no settings file
    };

    Kind kind = Kind::unavailable;
    nlohmann::json settings;                 // loaded: the "fan", "battery" and "sleep" sections
    std::string runtimeStatus;               // loaded: "ok" or "partial"
    std::optional<std::string> partialCode;  // loaded: the reply's "code"

    static DaemonCanonicalSettingsFetchResult unavailable() { return {}; }
    static DaemonCanonicalSettingsFetchResult absent() { return {Kind::absent, nullptr, {}, std::nullopt}; }
    static DaemonCanonicalSettingsFetchResult loaded(nlohmann::json settings, std::string runtimeStatus,
                                                     std::optional<std::string> partialCode) {
        return {Kind::loaded, std::move(settings), std::move(runtimeStatus), std::move(partialCode)};
    }
};

}  // namespace quillmar::controlcore
