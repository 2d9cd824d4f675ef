#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform::network {

// One plain-HTTP GET for a reachability probe: no cache, no proxy, no redirect followed (a
// redirect is itself the answer), and at most 64 KiB of the body kept, which is only ever
// classified, never shown or run.
class HttpProbeTransport {
public:
    static constexpr std::size_t maximumBodyBytes = 64 * 1024;

    struct Answer {
        int statusCode = 0;
        std::string body;  // the first maximumBodyBytes at most
    };

    virtual ~HttpProbeTransport() = default;
    // Nothing when no HTTP answer came (no connection, a time-out, any transport error).
    virtual std::optional<Answer> get(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

// Over libcurl; each call uses a handle of its own, so any thread may call.
class CurlHttpProbeTransport final : public HttpProbeTransport {
public:
    CurlHttpProbeTransport();
    std::optional<Answer> get(const std::string& url, std::chrono::milliseconds timeout) override;
};

// Answers every probe with what the test or the demo set: the success page at first.
class SimulatedHttpProbeTransport final : public HttpProbeTransport {
public:
    std::optional<Answer> get(const std::string& url, std::chrono::milliseconds) override {
        BlockingCall blocking{"HTTP request", url};
        std::lock_guard lock(mutex_);
        return answer_;
    }
    void setAnswer(std::optional<Answer> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    std::mutex mutex_;
    std::optional<Answer> answer_ = Answer{200, "<html><body>Success</body></html>"};
};

}  // namespace quillmar::platform::network
