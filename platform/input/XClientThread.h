#pragma once

#include <future>
#include <memory>
#include <string>

#include "platform/core/SerialQueue.h"
#include "platform/x11/XConnection.h"

namespace quillmar::platform {

// One connection to the session's X server, used only on a thread of its own: each call hands
// its work to that thread and waits for it. The connection is opened at the first call and kept;
// one the server dropped is opened again by the next call. Work is given none when the display
// cannot be reached; what it throws is thrown to the caller.
class XClientThread {
public:
    XClientThread(std::string display, const std::string& label) : display_(std::move(display)), thread_(label) {}
    XClientThread(const XClientThread&) = delete;
    XClientThread& operator=(const XClientThread&) = delete;

    template <class Work>
    auto run(Work work) {
        using Result = decltype(work(static_cast<XConnection*>(nullptr)));
        std::promise<Result> result;
        auto done = result.get_future();
        thread_.async([&] {
            try {
                if (!connection_ || connection_->lost()) connection_ = XConnection::open(display_);
                result.set_value(work(connection_.get()));
            } catch (...) {
                result.set_exception(std::current_exception());  // thrown again in the caller
            }
        });
        return done.get();
    }

    // Hands work to the thread without waiting for it; what it throws is dropped.
    template <class Work>
    void post(Work work) {
        thread_.async([this, work = std::move(work)]() mutable {
            try {
                if (!connection_ || connection_->lost()) connection_ = XConnection::open(display_);
                work(connection_.get());
            } catch (...) {
                // Nobody waits for it: the next call finds the state as it is.
            }
        });
    }

    ~XClientThread() {
        // The connection closes on its own thread, after any call still under way.
        run([this](XConnection*) {
            connection_.reset();
            return true;
        });
    }

private:
    std::string display_;
    std::unique_ptr<XConnection> connection_;  // only on the thread
    SerialQueue thread_;                       // declared last: it ends before the connection goes
};

}  // namespace quillmar::platform
