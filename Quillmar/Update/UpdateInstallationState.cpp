/*
 * Answers what an installation state means for the update card by looking its text up in one fixed
 * table. kindOf goes through row, so the two can't disagree about a state. transactionID stands
 * apart from the table and reads a daemon record through the shared decoder.
 */
#include "Quillmar/Update/UpdateInstallationState.h"

#include <array>

#include "shared/DaemonLink/UpdateInstallationRecord.h"

namespace quillmar::settings {
namespace {

using Kind = UpdateInstallationState::Kind;
using Row = UpdateInstallationState::Row;

// The texts are views of string literals, so a copied row stays valid for the whole run.
constexpr std::array<Row, 11> kRows = {{
    {"preparing", Kind::inProgress, "settings.update.installing", false},
    {"installing", Kind::inProgress, "settings.update.installing", false},
    {"postinstall_bootstrap_authorized", Kind::inProgress, "settings.update.installing", false},
    {"postinstall_verified", Kind::inProgress, "settings.update.installing", false},
    {"app_relaunch_acknowledged", Kind::inProgress, "settings.update.installing", false},
    {"rollback_pending_health", Kind::inProgress, "settings.update.installing", false},
    {"completed", Kind::terminal, "settings.update.completed", false},
    {"rolled_back", Kind::terminal, "settings.update.rolled_back", false},
    {"recovery_failed", Kind::terminal, "settings.update.recovery_failed", true},
    {"manual_recovery_required", Kind::terminal, "settings.update.recovery_failed", true},
    {"launch_failed", Kind::terminal, "settings.update.failed", false},
}};

}  // namespace

// The match is exact, case included: "completed" gives its row, "Completed" gives nothing and so
// counts as other.
std::optional<Row> UpdateInstallationState::row(std::string_view state) {
    for (const Row& row : kRows)
        if (row.state == state) return row;
    return std::nullopt;
}

Kind UpdateInstallationState::kindOf(std::string_view state) {
    auto found = row(state);
    return found ? found->kind : Kind::other;
}

// Nothing comes back both when the record doesn't decode and when it decodes without an ID.
std::optional<std::string> UpdateInstallationState::transactionID(const nlohmann::json& record) {
    const auto decoded = shared::UpdateInstallationRecord::fromJson(record);
    return decoded ? decoded->transactionID : std::nullopt;
}

}  // namespace quillmar::settings
