/*
 * Decides whether a socket peer qualifies as an app, answering with the reason for refusal or with
 * nothing when it passes. The connection is judged first, by credentials and name and then by
 * execution state; the writer of the request is judged after that, against the connection. The
 * order matters, because later steps dereference values whose presence earlier ones established.
 */
#include "daemon/service/AppRightsCheck.h"

#include "platform/security/SocketConnector.h"

namespace quillmar::service {

std::optional<std::string> AppRightsCheck::executionRefusal(const platform::PeerIdentity& process) const {
    if (!process.executable()) return process.detail().empty() ? "its executable is unavailable" : process.detail();
    const auto& state = process.executionState();
    if (!state) return "its tracing state could not be read";
    // A tracer could steer the process, so even the daemon's own user gets no exemption here,
    // unlike in the next test.
    if (state->tracerPid != 0) return "it is traced by process " + std::to_string(state->tracerPid);
    if (process.credentials()->uid != daemonUser_ && state->secureExecution != true) {
        return "it was not started in secure-execution mode (loader variables such as LD_PRELOAD were honoured)";
    }
    return std::nullopt;
}

std::optional<std::string> AppRightsCheck::refusal(const platform::PeerIdentity& connection) const {
    if (auto refused = credentialsOrNameRefusal(connection)) return refused;
    return executionRefusal(connection);
}

bool AppRightsCheck::needsExecutable(const platform::PeerIdentity& connection) const {
    return !credentialsOrNameRefusal(connection);
}

std::optional<std::string> AppRightsCheck::credentialsOrNameRefusal(const platform::PeerIdentity& connection) const {
    const auto& credentials = connection.credentials();
    // Must stay first: the group test below and executionRefusal dereference the credentials.
    if (!credentials || credentials->pid <= 0) return "the kernel gave no process for the peer";
    if (credentials->gid != appGroup_) {
        return "connected with group " + std::to_string(credentials->gid) + ", not the app group " +
               std::to_string(appGroup_);
    }
    if (const auto& lineage = connection.lineage();
        lineage && lineage->name != platform::SocketConnector::kProcessName) {
        return "it connected itself instead of through the app's connector (it runs as \"" + lineage->name + "\")";
    }
    return std::nullopt;
}

std::optional<std::string> AppRightsCheck::refusal(const platform::PeerIdentity& connection,
                                                   const platform::RequestWriter& writer) const {
    if (auto refused = refusal(connection)) return refused;
    using Relation = platform::RequestWriter::Relation;
    if (writer.relation != Relation::connectorsParent) return std::string(platform::describe(writer.relation));
    const auto& process = writer.identity;
    // The 0 only fills the message when the pid is unknown; it decides nothing.
    const std::string who = "the writer of its request, process " + std::to_string(process.pid().value_or(0));
    if (process.uid() != connection.uid()) return who + ", is another user's";
    if (const auto refused = executionRefusal(process)) return who + ": " + *refused;
    // Both executables are present by now, since executionRefusal has passed for each process and
    // refuses an absent one.
    if (process.executable()->file != connection.executable()->file)
        return who + ", runs another executable than its connector";
    return std::nullopt;
}

bool AppRightsCheck::isWorthReporting(const platform::PeerIdentity& connection) const {
    return connection.credentials() && connection.credentials()->gid == appGroup_ &&
           connection.credentials()->uid != daemonUser_;
}

}  // namespace quillmar::service
