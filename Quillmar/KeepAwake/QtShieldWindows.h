#pragma once

#include <QPointer>
#include <vector>

#include "Quillmar/KeepAwake/ShieldPanel.h"
#include "Quillmar/KeepAwake/ShieldWindows.h"

namespace quillmar::power {

// The shield's panels as Qt windows. Main thread only.
class QtShieldWindows final : public ShieldWindows {
public:
    ~QtShieldWindows() override;

    std::size_t show(const std::vector<platform::OnlineDisplay>& screens) override;
    void hide() override;

    // The panels up now, for tests.
    std::vector<ShieldPanel*> panels() const;

private:
    std::vector<QPointer<ShieldPanel>> panels_;
};

}  // namespace quillmar::power
