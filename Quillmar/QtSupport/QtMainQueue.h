#pragma once

#include <string>

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::qtsupport {

// The app's main queue: tasks run on the Qt event loop's thread, in submission order. Work
// that must touch the interface or the state the pages observe is posted here.
class QtMainQueue final : public platform::DispatchQueue {
public:
    explicit QtMainQueue(const platform::Clock& clock = platform::SystemClock::shared());

    const std::string& label() const override { return label_; }
    const platform::Clock& clock() const override { return clock_; }
    // Tasks posted before the application object exists, or after it is gone, are dropped
    // with a console line: there is no event loop to run them.
    void async(Task task) override;
    void asyncAt(platform::Clock::Duration uptimeDeadline, Task task) override;

protected:
    void runAndWait(const Task& task) override;

private:
    const std::string label_ = "com.quillmar.ui.main";
    const platform::Clock& clock_;
};

}  // namespace quillmar::qtsupport
