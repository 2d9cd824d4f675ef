/*
 * Builds the outage texts on demand from the connection state and the language, while one counter
 * tells observers when to read them again.
 */
#include "Quillmar/Shell/DaemonOutageNotice.h"

#include <utility>

#include "Quillmar/L10n/L10n.h"

namespace quillmar::shell {

DaemonOutageNotice::DaemonOutageNotice(Environment environment) : env_(std::move(environment)) {
    // Only the change counts, not the number: 4 becomes 5 whichever source fired.
    const auto bump = [this](const auto&) { changes_.set(changes_.value() + 1); };
    subscriptions_.push_back(env_.connection.daemonAvailable.subscribe(bump));
    subscriptions_.push_back(env_.connection.runtimeLastCheckedAt.subscribe(bump));
    subscriptions_.push_back(env_.language.subscribe(bump));
}

std::string DaemonOutageNotice::title() const {
    return tr("daemon_outage.title");
}

std::string DaemonOutageNotice::detail() const {
    const auto& seen = env_.connection.lastAnsweredAt.value();
    if (!seen) return tr("daemon_outage.detail.never");
    // Without a clockTime formatter, "-" takes the time's place in the text.
    const std::string time = env_.clockTime ? env_.clockTime(*seen) : std::string("-");
    return l10n::L10n::format(tr("daemon_outage.detail.last_seen"), {time});
}

}  // namespace quillmar::shell
