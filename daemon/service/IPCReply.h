#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/service/IPCCommandLane.h"

namespace quillmar::service {

// What a command handler answers: the complete reply text, or (for a command whose part on
// the request queue is done but whose hardware part still has to run) the rest of the command
// and the lane it runs on. The caller then gets the rest's reply, or at the reply deadline a
// time-out error that says the command is still being carried out: a continued command is
// never dropped, because its first part (a stored setting, a policy switched off) is already
// in force.
class IPCReply {
public:
    using Rest = std::function<std::string()>;

    IPCReply(std::string text) : text_(std::move(text)) {}  // NOLINT: a reply is its text
    IPCReply(std::string_view text) : text_(text) {}        // NOLINT
    IPCReply(const char* text) : text_(text) {}             // NOLINT

    static IPCReply continueOn(IPCCommandLane lane, Rest rest) {
        IPCReply reply{std::string()};
        reply.lane_ = lane;
        reply.rest_ = std::move(rest);
        return reply;
    }

    bool continues() const { return static_cast<bool>(rest_); }
    const std::string& text() const { return text_; }
    IPCCommandLane lane() const { return lane_; }
    const Rest& rest() const { return rest_; }

private:
    std::string text_;
    IPCCommandLane lane_ = IPCCommandLane::request;
    Rest rest_;
};

}  // namespace quillmar::service
