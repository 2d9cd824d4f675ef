/*
 * Turns the kernel's device messages into few, delayed calls of the `changed` callback. The reader
 * thread sleeps in poll on the uevent socket and an eventfd; each wake-up drains the socket,
 * counts the messages that concern input devices and feeds a burst timer, which decides when to
 * call back. Both descriptors are set before the thread starts and closed only after it is joined,
 * so the loop uses them without a lock. The callback runs on that thread and must not call stop(),
 * which would make the thread join itself.
 */
#include "platform/input/InputDeviceWatcher.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

namespace quillmar::platform {
namespace {

// The kernel's own multicast group on the uevent socket (the udev daemon re-broadcasts on 2).
constexpr unsigned kKernelGroup = 1;
// Plenty for the few messages a burst of device events leaves before the thread reads them.
constexpr int kReceiveBuffer = 1 << 20;

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// For "add@/devices/a/input/input7" the header yields action "add" and the path after the '@'. A
// message without a NUL is all header, and a header without '@', or with nothing on one side of
// it, is rejected.
std::optional<Uevent> parseUevent(std::string_view message) {
    const auto headerEnd = message.find('\0');
    const std::string_view header = message.substr(0, headerEnd);
    const auto at = header.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == header.size()) return std::nullopt;
    Uevent event;
    if (headerEnd != std::string_view::npos) {
        std::string_view rest = message.substr(headerEnd + 1);
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            const std::string_view field = rest.substr(0, end);
            // The last field may lack its closing NUL; emptying the rest then ends the loop.
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            const auto equals = field.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string_view key = field.substr(0, equals);
            const std::string_view value = field.substr(equals + 1);
            if (key == "ACTION") event.action = value;
            if (key == "DEVPATH") event.devpath = value;
            if (key == "SUBSYSTEM") event.subsystem = value;
        }
    }
    // The header says the same as the fields; an older or trimmed message may carry only it.
    if (event.action.empty()) event.action = header.substr(0, at);
    if (event.devpath.empty()) event.devpath = header.substr(at + 1);
    // front() needs a non-empty string, which the header check guarantees: something follows the
    // '@' whenever the fallback is used.
    if (event.devpath.front() != '/') return std::nullopt;
    return event;
}

bool changesInputDevices(const Uevent& event) {
    if (event.subsystem != "input") return false;
    if (event.action != "add" && event.action != "remove" && event.action != "change" && event.action != "move")
        return false;
    const std::string_view path = event.devpath;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    // The prefix must be followed by digits alone: "input7" passes, while "event3", "mouse0" and a
    // bare "input" do not.
    return name.rfind("input", 0) == 0 && isDigits(name.substr(5));
}

UeventBurst::UeventBurst(Clock::Duration quiet, Clock::Duration longest) : quiet_(quiet), longest_(longest) {}

void UeventBurst::note(Clock::Duration now) {
    // Set by the first event only, so that later ones cannot push back the `longest` limit.
    if (!first_) first_ = now;
    last_ = now;
}

std::optional<Clock::Duration> UeventBurst::dueAt() const {
    if (!first_) return std::nullopt;
    // With 150 ms quiet and 1 s longest, events at 0 and 100 ms fall due at 250 ms. If they keep
    // coming until 900 ms, the limit wins: 1000 ms instead of 1050.
    return std::min(last_ + quiet_, *first_ + longest_);
}

bool UeventBurst::take(Clock::Duration now) {
    const auto due = dueAt();
    if (!due || now < *due) return false;
    first_.reset();
    return true;
}

UeventDrain drainUevents(int socket) {
    UeventDrain drain;
    std::array<char, 16384> buffer;
    for (;;) {
        // Rebuilt for every message, because recvmsg overwrites the name length with that of the
        // sender it found.
        sockaddr_nl sender{};
        iovec part{.iov_base = buffer.data(), .iov_len = buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                // The kernel reports the loss once, and messages queued before it can still be
                // read, so the loop goes on.
                drain.overrun = true;
                continue;
            }
            // EAGAIN is the normal way out: the queue is empty.
            if (errno != EAGAIN && errno != EWOULDBLOCK) drain.failed = true;
            return drain;
        }
        if (got == 0) {
            // The end of a packet socket whose peer is gone (the tests' pair); the kernel never
            // sends an empty message.
            if (message.msg_namelen != 0) continue;
            drain.failed = true;
            return drain;
        }
        if (message.msg_namelen >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid != 0) continue;
        const auto size = std::min(static_cast<std::size_t>(got), buffer.size());
        if (const auto event = parseUevent(std::string_view(buffer.data(), size)); event && changesInputDevices(*event))
            ++drain.relevant;
    }
}

int openKernelUeventSocket() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and the caller is to see why bind failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

InputDeviceWatcher::InputDeviceWatcher(SocketOpener opener, std::function<void()> changed, Timing timing)
    : opener_(std::move(opener)), changed_(std::move(changed)), timing_(timing) {}

InputDeviceWatcher::~InputDeviceWatcher() {
    stop();
}

bool InputDeviceWatcher::start() {
    if (running()) return true;
    socket_ = opener_ ? opener_() : -1;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (socket_ < 0 || wake_ < 0) {
        // No thread exists yet, so this only closes whichever of the two descriptors was opened.
        stop();
        return false;
    }
    reader_ = std::thread([this] { loop(); });
    return true;
}

void InputDeviceWatcher::stop() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        // The loop never reads the eventfd, so it stays readable and a write made before the
        // thread reaches poll still wakes it.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
    for (int* fd : {&socket_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void InputDeviceWatcher::loop() {
    const Clock& clock = SystemClock::shared();
    UeventBurst burst(timing_.quiet, timing_.longest);
    for (;;) {
        // Without a pending burst poll waits indefinitely.
        int timeout = -1;
        if (const auto due = burst.dueAt()) {
            // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the due time. An
            // overdue look is clamped to 0, because poll takes a negative timeout as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock.uptime()).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
        }
        pollfd waits[2] = {{.fd = socket_, .events = POLLIN, .revents = 0},
                           {.fd = wake_, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        // Checked before the socket, so a stop discards a pending burst without calling back.
        if (waits[1].revents) return;
        if (ready > 0 && waits[0].revents) {
            const UeventDrain drain = drainUevents(socket_);
            if (drain.relevant > 0 || drain.overrun) burst.note(clock.uptime());
            // A broken socket ends the watching; a look at what is there now is the last word.
            if (drain.failed) {
                // Called directly, whether or not a burst is pending, since no later round will
                // run to take it.
                changed_();
                return;
            }
        }
        if (burst.take(clock.uptime())) changed_();
    }
}

}  // namespace quillmar::platform
