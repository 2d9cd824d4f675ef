#pragma once

#include <cstdint>
#include <string>

#include "Quillmar/ControlCore/ProcessActivities.h"

namespace quillmar::shell {

// This system does not nap applications, so an activity only needs an identity.
class UntrackedProcessActivities final : public controlcore::ProcessActivities {
public:
    Token beginActivity(std::uint64_t, const std::string&) override { return ++last_; }
    void endActivity(Token) override {}

private:
    Token last_ = 0;
};

}  // namespace quillmar::shell
