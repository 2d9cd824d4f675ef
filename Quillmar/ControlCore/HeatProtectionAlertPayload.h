#pragma once

#include <string>

namespace quillmar::controlcore {

// One heat-protection alert for a page to show.
struct HeatProtectionAlertPayload {
    std::string id;  // stable identity: the same alert is not shown twice
    std::string title;
    std::string message;

    friend bool operator==(const HeatProtectionAlertPayload&, const HeatProtectionAlertPayload&) = default;
};

}  // namespace quillmar::controlcore
