#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::views {

// The detail sheet's network sections: the peripherals' batteries to watch, the connected network
// shares and the connection drop log. Thin views over what the area publishes; errors show in the
// sheet's own status line.
class NetworkDetailSection final : public DetailSectionOfKinds<NetworkDetailSection> {
public:
    explicit NetworkDetailSection(const WorkbenchDetailContext& context);
    ~NetworkDetailSection() override;

private:
    friend DetailSectionOfKinds<NetworkDetailSection>;

    std::string text(std::string_view key) const;
    // The kinds this section shows, each with the member that lays it out.
    static std::span<const DetailBuilder<NetworkDetailSection>> builders();
    void buildPeripheralBatteries(QVBoxLayout& column, QWidget& parent);
    void buildNAS(QVBoxLayout& column, QWidget& parent);
    void buildDropLog(QVBoxLayout& column, QWidget& parent);

    std::vector<base::Subscription> subscriptions_;
};

class NetworkWorkbenchViews final : public WorkbenchAreaViews {
public:
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;
};

}  // namespace quillmar::utilities::views
