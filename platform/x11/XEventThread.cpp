#include "platform/x11/XEventThread.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/core/ThreadName.h"

namespace quillmar::platform {

namespace {

// A handler's or posted work's exception belongs to nobody waiting; the thread goes on.
template <class Call>
void guarded(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

std::unique_ptr<XEventThread> XEventThread::connected(std::string display, std::string label, Handlers handlers) {
    auto thread =
        std::make_unique<XEventThread>(std::move(display), std::move(label), std::move(handlers), Reconnect::never);
    if (!thread->run([](XConnection* x) { return x != nullptr; })) return nullptr;
    return thread;
}

XEventThread::XEventThread(std::string display, std::string label, Handlers handlers, Reconnect reconnect)
    : display_(std::move(display)), handlers_(std::move(handlers)), reconnect_(reconnect) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, label = std::move(label), &started] {
        nameThisThread(label);
        started.set_value(std::this_thread::get_id());
        loop();
    });
    threadId_ = id.get();
}

XEventThread::~XEventThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
}

bool XEventThread::enqueue(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !onThread()) return false;
        queue_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    return true;
}

void XEventThread::post(Work work) {
    enqueue(std::move(work));
}

XConnection* XEventThread::connectionForWork() {
    if (connection_ && connection_->lost()) closeLost();
    if (connection_ || gone_) return connection_.get();
    connection_ = XConnection::open(display_);
    if (!connection_) return nullptr;
    bool usable = true;
    if (handlers_.opened) {
        try {
            usable = handlers_.opened(*connection_);
        } catch (...) {
            usable = false;
        }
    }
    if (!usable) connection_.reset();
    return connection_.get();
}

void XEventThread::closeLost() {
    // Told while the connection is still there, so that what its owner holds on it can be let
    // go (its calls fail at once). Not while the process exits: the owner may be halfway gone
    // with the static objects, and nothing it could do then would outlast the process.
    if (handlers_.lost && !XConnection::processEnding()) guarded([&] { handlers_.lost(); });
    connection_.reset();
    if (reconnect_ == Reconnect::never) gone_ = true;
}

void XEventThread::loop() {
    while (true) {
        std::deque<Work> due;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            due.swap(queue_);
            stopping = stopping_;
        }
        for (auto& work : due) {
            XConnection* connection = connectionForWork();
            guarded([&] { work(connection); });
        }
        // Work handed in while stopping still runs (it may be the close a caller waits for);
        // then the connection goes on this thread.
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            continue;
        }
        if (connection_) {
            Display* display = connection_->display();
            // Xlib may already hold events that work read while it waited for a reply.
            bool any = false;
            while (!connection_->lost() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                any = true;
                if (handlers_.event) guarded([&] { handlers_.event(*connection_, event); });
            }
            if (any && handlers_.drained) guarded([&] { handlers_.drained(*connection_); });
            if (connection_ && connection_->lost()) closeLost();
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, POLLIN, 0}};
        if (connection_) fds[1].fd = ConnectionNumber(connection_->display());
        if (::poll(fds, connection_ ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(wake_, &count, sizeof count);
        }
        // A hang-up is read by the next XPending, which marks the connection lost.
    }
    connection_.reset();
}

}  // namespace quillmar::platform
