#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/policy/QuillmarRuntimeChannel.h"
#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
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
    IPCManager& server;
};

// Handler contract: runs on the runtime-control queue after admission; returns the complete
// reply text (jsonResponse of a dictionary, or a fixed literal); must not block on
// that queue. Anything it throws is answered as a failed command, never passed to the socket.
using IPCCommandHandler = std::function<std::string(const IPCCommandContext&)>;

// Command name → handler. Filled once before the server starts; read-only afterwards.
class IPCCommandTable {
public:
    // Replaces an earlier handler of the same name.
    void add(std::string name, IPCCommandHandler handler) {
        offQueue_.erase(name);
        handlers_[std::move(name)] = std::move(handler);
    }
    // For long work (hashing, copying, outside tools): admission still runs on the
    // runtime-control queue, the handler then runs on the serving worker so the safety tick and
    // "reset_to_vanilla" never wait behind it. Such a handler serialises its own state.
    void addOffQueue(std::string name, IPCCommandHandler handler) {
        offQueue_.insert(name);
        handlers_[std::move(name)] = std::move(handler);
    }
    bool runsOffQueue(std::string_view name) const { return offQueue_.find(name) != offQueue_.end(); }
    const IPCCommandHandler* find(std::string_view name) const {
        const auto found = handlers_.find(name);
        return found == handlers_.end() ? nullptr : &found->second;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return handlers_.size(); }

private:
    std::map<std::string, IPCCommandHandler, std::less<>> handlers_;
    std::set<std::string, std::less<>> offQueue_;
};

}  // namespace quillmar::service
