#include "platform/x11/XConnection.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

// Xlib keeps one error handler and one I/O error handler for the whole process; they are
// installed once and route each report to the connection it belongs to. A connection that is
// not ours (a toolkit's) keeps whatever handler was there before.
struct XConnectionRouting {
    // Made once and never destroyed: Xlib calls the handlers on whichever thread finds an error,
    // up to the process's very end. A toolkit that finds its own connection gone calls exit() on
    // its thread while ours still wait on theirs; by the time they find the loss, the static
    // objects' destructors have run, and a table destroyed with them would route nothing.
    static XConnectionRouting& instance() {
        static auto* routing = new XConnectionRouting;
        return *routing;
    }

    void add(XConnection* connection) {
        std::lock_guard lock(mutex_);
        std::call_once(installed_, [this] {
            previousError_ = XSetErrorHandler(&XConnectionRouting::onError);
            previousIOError_ = XSetIOErrorHandler(&XConnectionRouting::onIOError);
            std::atexit(&XConnectionRouting::noteEnding);
        });
        connections_[connection->display_] = connection;
    }

    bool ending() const { return ending_.load(); }

    void remove(XConnection* connection) {
        std::lock_guard lock(mutex_);
        // The address may already belong to a connection opened since this one closed.
        const auto found = connections_.find(connection->display_);
        if (found != connections_.end() && found->second == connection) connections_.erase(found);
    }

private:
    XConnection* find(Display* display) {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(display);
        return found == connections_.end() ? nullptr : found->second;
    }

    static int onError(Display* display, XErrorEvent* error) {
        auto& routing = instance();
        if (auto* connection = routing.find(display)) {
            int expected = 0;
            connection->callError_.compare_exchange_strong(expected, error->error_code ? error->error_code : -1);
            return 0;
        }
        return routing.previousError_ ? routing.previousError_(display, error) : 0;
    }

    static int onIOError(Display* display) {
        auto& routing = instance();
        if (auto* connection = routing.find(display)) {
            connection->lost_ = true;
            return 0;
        }
        // The previous handler (Xlib's own, or a toolkit's that ends in it) calls exit(); once the
        // process is already ending, a second exit() would run the exit handlers again beside the
        // first.
        if (routing.ending()) routing.outlastTheEnd();
        return routing.previousIOError_ ? routing.previousIOError_(display) : 0;
    }

    static void noteEnding() {
        auto& routing = instance();
        std::lock_guard lock(routing.mutex_);
        routing.exitingThread_ = std::this_thread::get_id();
        routing.ending_ = true;
    }

    // Never returns: the thread that runs exit() ends the process at once (it cannot wait for
    // itself), any other waits for the exit under way to end it.
    [[noreturn]] void outlastTheEnd() {
        bool exiting = false;
        {
            std::lock_guard lock(mutex_);
            exiting = exitingThread_ == std::this_thread::get_id();
        }
        if (exiting) std::_Exit(EXIT_FAILURE);
        for (;;) ::pause();
    }

    std::mutex mutex_;
    std::once_flag installed_;
    std::unordered_map<Display*, XConnection*> connections_;
    XErrorHandler previousError_ = nullptr;
    XIOErrorHandler previousIOError_ = nullptr;
    std::atomic<bool> ending_{false};
    std::thread::id exitingThread_;
};

namespace {

// Returning here instead of exiting is what lets the process outlive its X server; the
// connection is already marked lost by the I/O error handler that ran just before. Before it
// calls this, Xlib takes the connection's user lock (meant to be held while the process exits)
// for the thread that found the loss, and never gives it back: every other thread's next call,
// and the close, would wait for that thread for ever. It is given back here, on that thread.
void keepRunning(Display* display, void*) {
    XUnlockDisplay(display);
}

}  // namespace

bool XConnection::processEnding() {
    return XConnectionRouting::instance().ending();
}

std::unique_ptr<XConnection> XConnection::open(const std::string& displayName) {
    BlockingCall blocking{"X connect", displayName};
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return nullptr;
    return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {
    XConnectionRouting::instance().add(this);
    XSetIOErrorExitHandler(display_, keepRunning, this);
}

XConnection::~XConnection() {
    // Closed while still routed here: the close flushes what is queued, and a server that went
    // away unnoticed is found out only then. A lost connection has nothing left to close on the
    // server; the client side is freed either way.
    XCloseDisplay(display_);
    XConnectionRouting::instance().remove(this);
}

bool XConnection::call(const std::function<void(Display*)>& requests, int* errorCode) {
    if (lost()) return false;
    BlockingCall blocking{"X round trip"};
    // What earlier requests raised belongs to them, not to this call.
    XSync(display_, False);
    callError_ = 0;
    requests(display_);
    XSync(display_, False);
    const int error = callError_.exchange(0);
    if (errorCode) *errorCode = error;
    return error == 0 && !lost();
}

}  // namespace quillmar::platform
