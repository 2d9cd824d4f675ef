#pragma once

#include <optional>

namespace quillmar::recovery {

// The delete confirmation's answer: its first button keeps the settings, its second deletes
// them, anything else (its third button, "취소") does nothing.
class RecoveryRemovalChoice {
public:
    static constexpr int kKeepSettings = 1000;
    static constexpr int kDeleteSettings = 1001;
    static constexpr int kCancel = 1002;

    RecoveryRemovalChoice() = delete;
    static std::optional<bool> removeSettings(int response);
};

}  // namespace quillmar::recovery
