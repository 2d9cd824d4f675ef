#pragma once

#include <string>

namespace quillmar::policy {

// Where the alert about a return to the system's defaults goes. Its own failures are not the
// restore's concern: nothing is reported back.
class RestoreAlertSink {
public:
    virtual ~RestoreAlertSink() = default;

    virtual void enqueueSafeRestoreAlert(const std::string& severity, const std::string& title,
                                         const std::string& message) = 0;
};

}  // namespace quillmar::policy
