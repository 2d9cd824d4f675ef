#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::shell {

// The one notice above every page while the daemon does not answer: that it does not, since
// when the figures date, what no longer works and what to do. It clears by itself once a check
// finds the daemon again. Main queue only.
class DaemonOutageNotice {
public:
    using WallTime = platform::Clock::WallTime;

    struct Environment {
        const controlcore::DaemonConnectionState& connection;
        const base::Published<std::string>& language;
        const l10n::Localizer& localizer;
        // "14:02:11" in the user's time zone.
        std::function<std::string(WallTime)> clockTime;
    };

    explicit DaemonOutageNotice(Environment environment);

    DaemonOutageNotice(const DaemonOutageNotice&) = delete;
    DaemonOutageNotice& operator=(const DaemonOutageNotice&) = delete;

    bool isShown() const { return env_.connection.isOutage(); }
    std::string title() const;
    std::string detail() const;

    // Counts every change of what the notice says (shown or not, the time, the language).
    const base::Published<std::uint64_t>& changes() const { return changes_; }

private:
    std::string tr(const char* key) const { return env_.localizer.tr(key, env_.language.value()); }

    Environment env_;
    base::Published<std::uint64_t> changes_{0};
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::shell
