#include "platform/x11/XConnection.h"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_map>

namespace quillmar::platform {

// Xlib keeps one error handler and one I/O error handler for the whole process; they are
// installed once and route each report to the connection it belongs to. A connection that is
// not ours (a toolkit's) keeps whatever handler was there before.
struct XConnectionRouting {
    static XConnectionRouting& instance() {
        static XConnectionRouting routing;
        return routing;
    }

    void add(XConnection* connection) {
        std::lock_guard lock(mutex_);
        std::call_once(installed_, [this] {
            previousError_ = XSetErrorHandler(&XConnectionRouting::onError);
            previousIOError_ = XSetIOErrorHandler(&XConnectionRouting::onIOError);
        });
        connections_[connection->display_] = connection;
    }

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
        return routing.previousIOError_ ? routing.previousIOError_(display) : 0;
    }

    std::mutex mutex_;
    std::once_flag installed_;
    std::unordered_map<Display*, XConnection*> connections_;
    XErrorHandler previousError_ = nullptr;
    XIOErrorHandler previousIOError_ = nullptr;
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

std::unique_ptr<XConnection> XConnection::open(const std::string& displayName) {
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
