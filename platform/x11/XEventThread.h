#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/x11/XConnection.h"

// Xlib's own name for an event; its header stays out of ours (see XConnection.h).
union _XEvent;

namespace quillmar::platform {

// What an X thread tells its owner, on the thread (see below).
struct XEventHandlers {
    std::function<bool(XConnection&)> opened{};
    std::function<void(XConnection&, ::_XEvent&)> event{};
    std::function<void(XConnection&)> drained{};  // after the events that were waiting
    std::function<void()> lost{};
};

// One connection to the session's X server and the one thread that uses it: every X-facing
// layer reads its events and sends its requests here, so they all wake, wait and fail the same
// way.
//
// - Work handed to the thread (`run` waits for it, `post` does not) runs in order, between
//   events. It is given the connection, or none when the display cannot be reached.
// - The connection is opened by the first work. `opened` runs on each new connection before
//   any work (the events to select, the atoms to read); when it answers false the connection
//   is closed and that work is given none.
// - Every event the connection receives goes to `event`, on the thread; once those that were
//   waiting are all handed over, `drained` (a listener that only cares that something came).
// - An X error fails the call that raised it (`XConnection::call`), never the process. When the
//   server goes away, `lost` is told once, on the thread, and then the connection is closed; with
//   `Reconnect::onNextWork` the next work opens a new one (and `opened` runs again), otherwise
//   every later work is given none. A loss found once the process has begun to exit is told to
//   nobody (`XConnection::processEnding`).
// - What `run`'s work throws is thrown again in the caller. What posted work or a handler
//   throws is dropped there; the thread carries on with the next.
//
// Ending the object runs the work already handed, closes the connection and ends the thread.
class XEventThread {
public:
    enum class Reconnect { never, onNextWork };
    using Handlers = XEventHandlers;
    using Work = std::function<void(XConnection*)>;

    XEventThread(std::string display, std::string label, Handlers handlers = {},
                 Reconnect reconnect = Reconnect::onNextWork);
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;

    // A thread on one connection for its whole life (`Reconnect::never`), returned once that
    // connection is open; nothing when the server cannot be reached.
    static std::unique_ptr<XEventThread> connected(std::string display, std::string label, Handlers handlers);

    // Runs `work(XConnection*)` on the thread and waits for its result. Called on the thread
    // itself (from a handler or other work), it runs at once.
    template <class Body>
    auto run(Body body) -> std::invoke_result_t<Body&, XConnection*> {
        using Result = std::invoke_result_t<Body&, XConnection*>;
        if (onThread()) return body(current());
        std::promise<Result> result;
        auto done = result.get_future();
        const bool queued = enqueue([&](XConnection* connection) {
            try {
                if constexpr (std::is_void_v<Result>) {
                    body(connection);
                    result.set_value();
                } else {
                    result.set_value(body(connection));
                }
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        });
        // Once the thread has ended there is no connection left to give.
        if (!queued) return body(nullptr);
        return done.get();
    }

    // Hands work to the thread without waiting for it.
    void post(Work work);

    // True on the thread itself.
    bool onThread() const { return std::this_thread::get_id() == threadId_; }

    // The connection as the thread holds it now; only on the thread.
    XConnection* current() const { return connection_.get(); }

private:
    bool enqueue(Work work);
    void loop();
    XConnection* connectionForWork();
    void closeLost();

    const std::string display_;
    const Handlers handlers_;
    const Reconnect reconnect_;
    int wake_ = -1;
    std::mutex mutex_;  // guards the queue and stopping_
    std::deque<Work> queue_;
    bool stopping_ = false;
    // The thread's own.
    std::unique_ptr<XConnection> connection_;
    bool gone_ = false;  // a connection was lost and none is opened again
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace quillmar::platform
