/*
 * Judges a daemon's health from one request over a Unix socket. The socket file is checked first,
 * then one line of JSON is exchanged and the reply is sorted into alive, busy or silent. A missing
 * socket, an unanswered exchange and a malformed reply all end as silent.
 */
#include "recovery/RecoveryDaemonProbe.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

namespace quillmar::recovery {

RecoveryDaemonProbe::RecoveryDaemonProbe(Configuration configuration) : configuration_(std::move(configuration)) {}

std::string RecoveryDaemonProbe::request(std::string_view command) {
    return nlohmann::json{{shared::DaemonField::command, std::string(command)}}.dump() + "\n";
}

DaemonProbe::Answer RecoveryDaemonProbe::answerIn(std::string_view reply) {
    // The false turns exceptions off, so malformed text comes back as a discarded value. A bare
    // array or number parses, hence the separate object check.
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Answer::silent;
    const auto status = parsed.find(shared::DaemonField::status);
    if (status == parsed.end() || !status->is_string()) return Answer::silent;
    if (*status == shared::DaemonField::ok) return Answer::alive;
    if (*status != shared::DaemonField::error) return Answer::silent;
    const auto code = parsed.find(shared::DaemonField::code);
    if (code == parsed.end() || !code->is_string()) return Answer::silent;
    if (*code == "ERR_RUNTIME_CALLER_UNAUTHORIZED") return Answer::alive;
    if (*code == "ERR_DAEMON_BUSY") return Answer::busy;
    return Answer::silent;
}

bool RecoveryDaemonProbe::socketLooksLikeTheDaemons() const {
    struct stat info {};
    // lstat does not follow links, so a link to a real socket is refused too.
    if (::lstat(configuration_.socketPath.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == configuration_.daemonUid;
}

DaemonProbe::Answer RecoveryDaemonProbe::ask(std::string_view command) {
    // The entry may change after this check, so the endpoint below carries the expected uid as
    // well.
    if (!socketLooksLikeTheDaemons()) return Answer::silent;
    const shared::DaemonSocketExchange::Endpoint endpoint{
        configuration_.socketPath, {configuration_.daemonUid}, 64 * 1024, configuration_.connector};
    const auto result = shared::DaemonSocketExchange::exchange(endpoint, request(command), configuration_.timeout);
    return result.answered() ? answerIn(result.reply) : Answer::silent;
}

}  // namespace quillmar::recovery
