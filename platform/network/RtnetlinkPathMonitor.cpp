/*
 * Follows the machine's default routes over rtnetlink and delivers a new path when it differs from
 * the last one. One socket receives change events, another is used to ask for the full list of
 * links and routes, and a thread of the monitor's own waits on the first. Events are never
 * interpreted: they only cause the whole state to be read again. Deliveries run on the caller's
 * queue and share a small locked state with the monitor, through which a cancel reaches those
 * still waiting.
 */
#include "platform/network/RtnetlinkPathMonitor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace quillmar::platform::network {

// Held by the monitor and by each queued delivery, so a delivery that runs after the monitor is
// gone still finds the mutex and the cancelled mark.
struct RtnetlinkPathMonitor::Shared {
    std::mutex mutex;
    Handler handler;
    bool cancelled = false;
};

namespace {

constexpr const char* kComponent = "RtnetlinkPathMonitor";

struct Link {
    std::string name;
    unsigned flags = 0;
};

// A descriptor of -1 is not open. A set error does not mean that both are -1: whoever takes the
// struct must still close those that were opened.
struct Sockets {
    int events = -1;
    int requests = -1;
    std::string error;
};

Sockets openSockets() {
    Sockets sockets;
    // Non-blocking, so that reading a burst ends when nothing is left; the request socket blocks,
    // as a dump has to wait for its answer.
    sockets.events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockets.requests = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sockets.events < 0 || sockets.requests < 0) {
        sockets.error = std::string("no rtnetlink socket: ") + std::strerror(errno);
        return sockets;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // Only this socket joins the groups, which keeps change events out of the answers to a dump.
    if (::bind(sockets.events, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        sockets.error = std::string("cannot listen to rtnetlink: ") + std::strerror(errno);
    // A kernel that does not answer a dump must not hold the reader (or a cancel) for long.
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(sockets.requests, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return sockets;
}

// Opens the sockets inside another network namespace: a socket stays in the namespace it was
// made in, so a short-lived thread enters the namespace, makes them and ends.
Sockets openSocketsIn(const std::filesystem::path& networkNamespace) {
    Sockets sockets;
    // setns changes the namespace of the calling thread alone, so the rest of the program stays
    // where it is. The join ends the thread before its result is read.
    std::thread([&] {
        const int ns = ::open(networkNamespace.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            sockets.error = "cannot enter " + networkNamespace.string() + ": " + std::strerror(errno);
            if (ns >= 0) ::close(ns);
            return;
        }
        ::close(ns);
        sockets = openSockets();
    }).join();
    return sockets;
}

// Sends one dump request and hands each answer to `visit`; false when the dump failed.
bool dump(int socket, std::uint16_t type, unsigned char family, std::uint32_t sequence,
          const std::function<void(const nlmsghdr&)>& visit) {
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    // rtmsg and ifinfomsg both start with the family byte.
    request.body.rtm_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
        return false;
    std::vector<char> buffer(32768);
    // One dump may be spread over many datagrams, so reading goes on until the kernel's closing
    // message.
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // This includes the receive time-out running out.
            return false;
        }
        if (got == 0) return false;
        auto length = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // An earlier dump that was given up may still have answers waiting in the socket;
            // their number differs, and they are skipped.
            if (header->nlmsg_seq != sequence) continue;
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            visit(*header);
        }
    }
}

void readLink(const nlmsghdr& header, std::map<int, Link>& links) {
    if (header.nlmsg_type != RTM_NEWLINK) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    Link link{.name = {}, .flags = info->ifi_flags};
    auto length = static_cast<unsigned>(IFLA_PAYLOAD(&header));
    // The name's length is limited by the attribute's payload, so a name without a closing zero is
    // not read past its end.
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
        if (attribute->rta_type == IFLA_IFNAME)
            link.name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                             strnlen(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute)));
    links[info->ifi_index] = link;
}

// The interfaces default routes leave through.
void readDefaultRoute(const nlmsghdr& header, std::set<int>& exits) {
    if (header.nlmsg_type != RTM_NEWROUTE) return;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
    // The header's field has only 8 bits. A table such as 1000 does not fit, and the attribute
    // read below then gives the full number.
    std::uint32_t table = route->rtm_table;
    // Collected apart from `exits`, because the table that decides whether they count may come
    // after them among the attributes.
    std::vector<int> interfaces;
    auto length = static_cast<unsigned>(RTM_PAYLOAD(&header));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        if (attribute->rta_type == RTA_OIF) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof index);
            interfaces.push_back(index);
        }
        // A route over several next hops names an interface in each: hops over interfaces 2 and 3
        // add both.
        if (attribute->rta_type == RTA_MULTIPATH) {
            auto* hop = static_cast<rtnexthop*>(RTA_DATA(attribute));
            auto left = static_cast<int>(RTA_PAYLOAD(attribute));
            while (RTNH_OK(hop, left)) {
                interfaces.push_back(hop->rtnh_ifindex);
                // The remaining length is reduced before `hop` moves on, since it is this hop's
                // own length that is subtracted.
                left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                hop = RTNH_NEXT(hop);
            }
        }
    }
    if (table == RT_TABLE_LOCAL) return;
    exits.insert(interfaces.begin(), interfaces.end());
}

}  // namespace

std::optional<NetworkPath> RtnetlinkPathMonitor::currentPath(int requestSocket) {
    // Shared by all monitors, so each dump is sent with a new number.
    static std::atomic<std::uint32_t> sequence{1};
    std::map<int, Link> links;
    std::set<int> exits;
    // A failed dump gives nothing, not an unsatisfied path: not knowing must not look like being
    // offline.
    if (!dump(requestSocket, RTM_GETLINK, AF_UNSPEC, ++sequence, [&](const nlmsghdr& h) { readLink(h, links); }))
        return std::nullopt;
    for (const unsigned char family : {AF_INET, AF_INET6})
        if (!dump(requestSocket, RTM_GETROUTE, family, ++sequence,
                  [&](const nlmsghdr& h) { readDefaultRoute(h, exits); }))
            return std::nullopt;
    NetworkPath path;
    for (const int index : exits) {
        const auto link = links.find(index);
        // Links and routes are read one after the other, so a route may name an interface that was
        // not yet there when the links were listed.
        if (link == links.end()) continue;
        const unsigned flags = link->second.flags;
        // An interface that is up but has no carrier, such as one with its cable pulled, lacks
        // IFF_RUNNING and does not count.
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK))
            path.interfaces.push_back(link->second.name);
    }
    // `exits` is ordered by index, not by name: 2 "wlan0" and 3 "eth0" become "eth0", "wlan0".
    // With a fixed order, equal paths compare as equal.
    std::sort(path.interfaces.begin(), path.interfaces.end());
    path.interfaces.erase(std::unique(path.interfaces.begin(), path.interfaces.end()), path.interfaces.end());
    path.status = path.interfaces.empty() ? NetworkPath::Status::unsatisfied : NetworkPath::Status::satisfied;
    return path;
}

RtnetlinkPathMonitor::RtnetlinkPathMonitor(const ConsoleLog& console) : RtnetlinkPathMonitor(console, Options{}) {}

RtnetlinkPathMonitor::RtnetlinkPathMonitor(const ConsoleLog& console, Options options)
    : console_(console), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

RtnetlinkPathMonitor::~RtnetlinkPathMonitor() {
    // The reader uses this object, and destroying a thread that is still joinable would end the
    // program.
    cancel();
}

void RtnetlinkPathMonitor::setPathUpdateHandler(Handler handler) {
    std::lock_guard lock(shared_->mutex);
    // Deliveries look the handler up when they run, so one already queued uses the new handler.
    shared_->handler = std::move(handler);
}

void RtnetlinkPathMonitor::start(DispatchQueue& queue) {
    {
        std::lock_guard lock(shared_->mutex);
        if (started_ || shared_->cancelled) return;
        // Stays set even when the setup below fails, so a later start does nothing.
        started_ = true;
    }
    const Sockets sockets = options_.networkNamespace ? openSocketsIn(*options_.networkNamespace) : openSockets();
    // Stored before the error is looked at, so that cancel() closes whatever was opened.
    events_ = sockets.events;
    requests_ = sockets.requests;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!sockets.error.empty() || wake_ < 0) {
        console_.log(kComponent, sockets.error.empty() ? "no event descriptor" : sockets.error);
        return;
    }
    reader_ = std::thread([this, &queue] { readLoop(queue); });
}

void RtnetlinkPathMonitor::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
        shared_->handler = nullptr;
    }
    // The event descriptor stays readable once written, so the reader sees it even if it was not
    // yet waiting in poll.
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
    // The reader must have ended before the descriptors it polls are closed.
    if (reader_.joinable()) reader_.join();
    // Setting them to -1 lets cancel() run again, as it does in the destructor after an explicit
    // cancel.
    for (int* fd : {&events_, &requests_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void RtnetlinkPathMonitor::readLoop(DispatchQueue& queue) {
    // Empty at first, so the first path read is delivered even when it is unsatisfied.
    std::optional<NetworkPath> delivered;
    const auto deliverIfChanged = [&] {
        const auto path = currentPath(requests_);
        // After a failed read `delivered` keeps its value, and the next event tries again.
        if (!path || path == delivered) return;
        delivered = path;
        // Captures the shared state and a copy of the path, not `this`, because the task may run
        // after the monitor is gone.
        queue.async([shared = shared_, path = *path] {
            Handler handler;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->cancelled) return;
                handler = shared->handler;
            }
            // Called without the mutex held, so a handler can replace itself through
            // setPathUpdateHandler without a deadlock.
            if (handler) handler(path);
        });
    };
    // The event socket was already listening before this first look, so a change that happens
    // meanwhile waits there and wakes the poll below.
    deliverIfChanged();
    std::vector<char> buffer(32768);
    for (;;) {
        pollfd waits[2] = {{.fd = events_, .events = POLLIN, .revents = 0},
                           {.fd = wake_, .events = POLLIN, .revents = 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            console_.log(kComponent, std::string("stopped watching: ") + std::strerror(errno));
            return;
        }
        // Looked at before the events, so a cancel does not wait for another dump.
        if (waits[1].revents) return;
        // Read the whole burst, then look once; an overrun only means events were lost, and
        // looking again catches up with them.
        for (;;) {
            const ssize_t got = ::recv(events_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == ENOBUFS) continue;
            if (got <= 0) break;
        }
        deliverIfChanged();
    }
}

}  // namespace quillmar::platform::network
