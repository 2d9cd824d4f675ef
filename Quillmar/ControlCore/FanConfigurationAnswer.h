#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// How the daemon took a fan configuration the app sent, in its own words when it refused,
// so that a page can show the answer instead of a bare failure.
struct FanConfigurationAnswer {
    enum class Outcome { accepted, refused, unreachable };

    Outcome outcome = Outcome::unreachable;
    std::string message;  // the reply's "message" with a refusal; empty otherwise or when it gave none

    bool accepted() const { return outcome == Outcome::accepted; }

    // Accepted exactly for "status" "ok"; any other reply is a refusal; no reply, unreachable.
    static FanConfigurationAnswer fromReply(const std::optional<nlohmann::json>& reply);
};

}  // namespace quillmar::controlcore
