/*
 * Puts a holding into words and, separately, asks the kernel which socket is at the other end of a
 * Unix connection. The lookup takes the socket's own inode from fstat, sends one netlink request
 * for that inode and reads the peer's inode out of the attributes in the reply.
 */
#include "platform/security/ConnectionHolding.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

const char* describe(ConnectionHolding holding) {
    // Without a default case, a compiler can warn when a new enumerator has no sentence. The
    // return after the switch serves values outside the enumeration.
    switch (holding) {
        case ConnectionHolding::closeOnExecOnly:
            return "it holds its end of the connection as a client does";
        case ConnectionHolding::acrossProgramStart:
            return "it holds its end of the connection through a descriptor that outlives the start of another "
                   "program, so its request may have been written by another program";
        case ConnectionHolding::notHeld:
            return "it no longer holds its end of the connection, so its request was written by another program";
        case ConnectionHolding::startingProgram:
            return "it is starting another program";
        case ConnectionHolding::unknown:
            return "what it holds of the connection cannot be read";
    }
    return "unknown";
}

std::optional<ino_t> unixPeerInode(int socket) {
    struct stat info {};
    if (::fstat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    const UniqueFd diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics) return std::nullopt;
    // Header and request go out as one block: 16 and 24 bytes, so nlmsg_len is 40. The fields not
    // set below stay zero.
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    // All state bits are set, so no socket is left out because of its state.
    message.request.udiag_states = ~0u;
    // The request has 32 bits for an inode. The reply is compared after the same narrowing, so
    // both sides match even where ino_t is wider.
    message.request.udiag_ino = static_cast<__u32>(info.st_ino);
    message.request.udiag_show = UDIAG_SHOW_PEER;
    // "No cookie": the socket is named by its inode alone.
    message.request.udiag_cookie[0] = ~0u;
    message.request.udiag_cookie[1] = ~0u;
    // The port id stays zero, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    // The kernel answers a single lookup before the send returns: never wait for it.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = ::recv(diagnostics.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return std::nullopt;
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(left));
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
        const auto* answer = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
        if (answer->udiag_ino != static_cast<__u32>(info.st_ino)) continue;
        // What remains for attributes after the netlink header and the fixed answer. A 40-byte
        // message leaves 40 - 32 = 8 bytes: a 4-byte attribute header and a 4-byte inode.
        int length = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *answer));
        for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(answer) + 1);
             RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            // The payload size is checked first because the copy below reads four bytes.
            if (attribute->rta_type != UNIX_DIAG_PEER || RTA_PAYLOAD(attribute) < sizeof(__u32)) continue;
            __u32 peer = 0;
            std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            return static_cast<ino_t>(peer);
        }
        // Connected once, but nothing at the other end any more.
        return ino_t{0};
    }
    return std::nullopt;
}

}  // namespace quillmar::platform
