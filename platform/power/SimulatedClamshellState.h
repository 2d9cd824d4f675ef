#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/power/ClamshellState.h"

namespace quillmar::platform {

// A lid kept in memory, open until told otherwise: what the tests close and open, and what
// the demo reads under a private host root.
class SimulatedClamshellState final : public ClamshellState {
public:
    std::optional<bool> readClamshellClosed() override;
    std::optional<std::string> unavailableReason() override;

    void setClosed(bool closed) { closed_ = closed; }
    // An unreadable lid answers nothing, as a machine without the property does.
    void setReadable(bool readable) { readable_ = readable; }
    void setUnavailable(std::optional<std::string> reason);

    int readCount() const { return reads_; }

private:
    std::atomic<bool> closed_{false};
    std::atomic<bool> readable_{true};
    std::atomic<int> reads_{0};
    std::mutex mutex_;
    std::optional<std::string> unavailable_;
};

}  // namespace quillmar::platform
