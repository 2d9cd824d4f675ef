#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Xlib's own name for a connection; its header stays out of ours so that its macros (None,
// Bool, Status …) reach only the files that talk to X.
struct _XDisplay;

namespace quillmar::platform {

// One Xlib connection, owned by one thread. Xlib's defaults end the whole process on any
// protocol error it was not told to expect and on a lost server; a desktop tool must instead
// fail the one call and carry on, so every connection of ours is opened here.
class XConnection {
public:
    // nullptr when the display cannot be reached.
    static std::unique_ptr<XConnection> open(const std::string& displayName);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    ::_XDisplay* display() const { return display_; }

    // The server went away: every later call fails and nothing exits. An event loop asks after
    // each wait, since a wait on a lost connection returns with no event to read.
    bool lost() const { return lost_.load(); }

    // Runs `requests`, then waits for the server to have handled them: false when any of them
    // raised an X error (its code in *errorCode when given) or the connection is lost. Errors
    // raised outside a call are dropped, never fatal.
    bool call(const std::function<void(::_XDisplay*)>& requests, int* errorCode = nullptr);

    // The process has begun to exit (a toolkit ends it when its own connection is lost): a
    // connection lost from now on is only marked lost, and its owners are no longer told.
    static bool processEnding();

private:
    explicit XConnection(::_XDisplay* display);

    friend struct XConnectionRouting;
    ::_XDisplay* display_;
    std::atomic<bool> lost_{false};
    std::atomic<int> callError_{0};
};

}  // namespace quillmar::platform
