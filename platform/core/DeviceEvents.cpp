#include "platform/core/DeviceEvents.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quillmar::platform {

NetlinkDeviceEvents::~NetlinkDeviceEvents() {
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto ignored = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {socket_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool NetlinkDeviceEvents::concernsMachine(const char* message, std::size_t size) {
    const std::string_view text(message, size);
    std::string_view action;
    std::string_view subsystem;
    // Fields after the header line ("add@/devices/…"), each ended by a zero byte.
    std::size_t at = text.find('\0');
    while (at != std::string_view::npos && at + 1 < text.size()) {
        const std::size_t next = text.find('\0', at + 1);
        const auto field = text.substr(at + 1, (next == std::string_view::npos ? text.size() : next) - at - 1);
        if (field.starts_with("ACTION=")) action = field.substr(7);
        if (field.starts_with("SUBSYSTEM=")) subsystem = field.substr(10);
        at = next;
    }
    // A device that came or went, or a driver bound or unbound. "change" is a battery's charge
    // or status moving, several times a minute: its devices stand where they stood.
    const bool cameOrWent =
        action == "add" || action == "remove" || action == "bind" || action == "unbind" || action == "move";
    const bool machine =
        subsystem == "hwmon" || subsystem == "power_supply" || subsystem == "thermal" || subsystem == "platform";
    return cameOrWent && machine;
}

bool NetlinkDeviceEvents::watch(std::function<void()> changed) {
    if (socket_ >= 0) return false;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events, not udev's
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    thread_ = std::thread([this, changed = std::move(changed)] {
        char buffer[8192];
        for (;;) {
            pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            bool concerns = false;
            for (;;) {
                sockaddr_nl sender{};
                socklen_t length = sizeof sender;
                const ssize_t got =
                    ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
                if (got < 0) break;
                // Only the kernel speaks on this group; anything else is not believed.
                if (sender.nl_pid != 0) continue;
                concerns = concerns || concernsMachine(buffer, static_cast<std::size_t>(got));
            }
            if (concerns) changed();
        }
    });
    return true;
}

}  // namespace quillmar::platform
