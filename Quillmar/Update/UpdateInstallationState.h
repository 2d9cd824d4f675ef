#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::settings {

// The daemon's installation states as the update card knows them: whether a state is still in
// progress or ends an installation, the card's text key for it, and whether it calls for the
// recovery app. The daemon's other states ("rollback_health_retrying", …) are none of these:
// they change nothing on the card and end no wait.
class UpdateInstallationState {
public:
    UpdateInstallationState() = delete;

    enum class Kind { inProgress, terminal, other };

    struct Row {
        std::string_view state;
        Kind kind;
        std::string_view statusKey;
        bool needsRecovery;
    };

    static Kind kindOf(std::string_view state);
    // Nothing for a state of the kind `other`.
    static std::optional<Row> row(std::string_view state);

    // The "transaction_id" text of a state record as the daemon client reads it.
    static std::optional<std::string> transactionID(const nlohmann::json& record);
};

}  // namespace quillmar::settings
