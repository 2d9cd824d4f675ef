/*
 * Decides whether an update status file on disk can be believed, and returns its JSON record if
 * so. One descriptor carries the whole run: open, check the file's metadata, read within a size
 * cap, parse, then check the fields. The first check that fails ends the call with an absent value
 * that does not say which one it was. Nothing is kept between calls.
 */
#include "Quillmar/ControlCore/TrustedUpdateStatusReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "shared/DaemonLink/ReplyFields.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::controlcore {

bool TrustedUpdateStatusReader::isAcceptedState(std::string_view state) {
    static constexpr std::array<std::string_view, 11> states = {"preparing",
                                                                "installing",
                                                                "postinstall_bootstrap_authorized",
                                                                "postinstall_verified",
                                                                "app_relaunch_acknowledged",
                                                                "rollback_pending_health",
                                                                "completed",
                                                                "rolled_back",
                                                                "recovery_failed",
                                                                "manual_recovery_required",
                                                                "launch_failed"};
    return std::find(states.begin(), states.end(), state) != states.end();
}

std::optional<nlohmann::json> TrustedUpdateStatusReader::read(const std::filesystem::path& path,
                                                              const Ownership& ownership) {
    // The checks and the read use one descriptor, so the file cannot be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps it from hanging on a FIFO without a writer, which the regular-file check below then
    // refuses.
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_uid != ownership.ownerUid) return std::nullopt;
    if (std::find(ownership.allowedGroups.begin(), ownership.allowedGroups.end(), info.st_gid) ==
        ownership.allowedGroups.end())
        return std::nullopt;
    // Octal 022 is the write bit of group and others: mode 0644 passes, 0664 and 0646 are refused.
    if ((info.st_mode & 022) != 0) return std::nullopt;
    if (info.st_size < 1 || static_cast<std::size_t>(info.st_size) > maximumFileSize) return std::nullopt;

    std::string contents;
    char buffer[8192];
    // The file may grow after fstat, so the loop counts for itself. It stops once past the cap,
    // holding at most 65536 + 8192 bytes.
    while (contents.size() <= maximumFileSize) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    if (contents.empty() || contents.size() > maximumFileSize) return std::nullopt;

    // With exceptions turned off, malformed JSON comes back as a discarded value.
    nlohmann::json record = nlohmann::json::parse(contents, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    if (shared::ReplyFields::text(record, "schema_version") !=
        std::optional<std::string>("quillmar_update_installation_state.v1"))
        return std::nullopt;
    auto state = shared::ReplyFields::text(record, "state");
    if (!state || !isAcceptedState(*state)) return std::nullopt;
    auto transaction = shared::ReplyFields::text(record, "transaction_id");
    if (!transaction || !shared::Uuid::parse(*transaction)) return std::nullopt;

    // Both fields are set last, replacing whatever the file held under those names.
    record["status"] = "ok";
    record["source"] = "durable_local_update_status";
    return record;
}

}  // namespace quillmar::controlcore
