#pragma once

#include <string_view>

namespace quillmar::store {

// The kinds of structured event in the event log, stored in its `Type` column.
enum class DiagnosticEventType { decision, restore, exportEvent };

constexpr std::string_view storedText(DiagnosticEventType type) {
    switch (type) {
        case DiagnosticEventType::decision:
            return "DecisionEvent";
        case DiagnosticEventType::restore:
            return "RestoreEvent";
        case DiagnosticEventType::exportEvent:
            return "DiagnosticExportEvent";
    }
    return "DecisionEvent";
}

}  // namespace quillmar::store
