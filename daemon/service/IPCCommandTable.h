#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/policy/QuillmarRuntimeChannel.h"
#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
#include "daemon/service/IPCCommandLane.h"
#include "daemon/service/IPCReply.h"
#include "platform/core/Clock.h"
#include "platform/security/PeerIdentity.h"

namespace quillmar::store {
class QuillmarUserSettingsStore;
}

namespace quillmar::service {

class IPCManager;

// Who sent a request, as the kernel and the code signature tell it.
struct IPCCaller {
    std::optional<std::int32_t> pid;
    std::optional<std::uint32_t> uid;
    std::optional<AuthorizedQuillmarRuntimePeer> peer;  // absent: not a signed app
    // The identity taken at accept; null for requests that did not come through the socket.
    std::shared_ptr<const platform::PeerIdentity> identity;
};

// What a handler is given once the request has passed admission.
struct IPCCommandContext {
    const std::string& command;
    const nlohmann::json& request;  // the whole request object, "cmd" included
    const IPCCaller& caller;
    policy::QuillmarRuntimeChannel channel;
    // The settings store of `channel`; null where the daemon did not provide one.
    store::QuillmarUserSettingsStore* settingsStore;
    platform::Clock::WallTime now;
    // The same moment on the clock's uptime, which leases count on.
    platform::Clock::Duration uptime;
    IPCManager& server;
};

// Handler contract: runs after admission on its command's lane (the request queue unless
// registered otherwise); returns the complete reply text (jsonResponse of a dictionary, or a
// fixed literal), or, on the request queue, the rest of the command for another lane. On the
// request queue it must not wait on the hardware, a tool, another process or the
// runtime-control queue. Anything it throws is answered as a failed command, never passed to
// the socket.
using IPCCommandHandler = std::function<IPCReply(const IPCCommandContext&)>;

// Command name → handler. Filled once before the server starts; read-only afterwards.
class IPCCommandTable {
public:
    // Replaces an earlier handler of the same name.
    void add(std::string name, IPCCommandHandler handler, IPCCommandLane lane = IPCCommandLane::request,
             IPCReplyDeadline deadline = IPCReplyDeadline::hardware) {
        lanes_[name] = lane;
        deadlines_[name] = deadline;
        handlers_[std::move(name)] = std::move(handler);
    }
    // For long work (hashing, copying, outside tools): admission still runs on the request
    // queue, the handler then runs on the long-work lane so the safety tick and
    // "reset_to_vanilla" never wait behind it. Such a handler serialises its own state.
    void addOffQueue(std::string name, IPCCommandHandler handler) {
        add(std::move(name), std::move(handler), IPCCommandLane::longWork);
    }
    IPCCommandLane lane(std::string_view name) const {
        const auto found = lanes_.find(name);
        return found == lanes_.end() ? IPCCommandLane::request : found->second;
    }
    IPCReplyDeadline deadline(std::string_view name) const {
        const auto found = deadlines_.find(name);
        return found == deadlines_.end() ? IPCReplyDeadline::hardware : found->second;
    }
    bool runsOffQueue(std::string_view name) const { return lane(name) != IPCCommandLane::request; }
    const IPCCommandHandler* find(std::string_view name) const {
        const auto found = handlers_.find(name);
        return found == handlers_.end() ? nullptr : &found->second;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return handlers_.size(); }

private:
    std::map<std::string, IPCCommandHandler, std::less<>> handlers_;
    std::map<std::string, IPCCommandLane, std::less<>> lanes_;
    std::map<std::string, IPCReplyDeadline, std::less<>> deadlines_;
};

}  // namespace quillmar::service
