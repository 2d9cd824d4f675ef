#pragma once

#include <string>

#include "Quillmar/UIKit/CardSurfaceStyle.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// A titled card around a page's content: title and subtitle (two lines each) over the
// content, and a status badge beside them while there is a status.
class ContractPanelModel {
public:
    ContractPanelModel(std::string title, std::string subtitle, std::string status, DynamicColor statusColor,
                       const KitEnvironment& environment);

    std::string title() const;
    std::string subtitle() const;  // shown even when empty
    // A status of blanks only would draw an empty badge: it counts as no status.
    bool showsStatus() const;
    const std::string& status() const { return status_; }
    const DynamicColor& statusColor() const { return statusColor_; }
    CardSurfaceStyle surface() const { return CardSurfaceStyle::card(false); }

    void setTitle(std::string title) { title_ = std::move(title); }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
    void setStatus(std::string status) { status_ = std::move(status); }
    void setStatusColor(DynamicColor color) { statusColor_ = color; }

private:
    std::string title_;
    std::string subtitle_;
    std::string status_;
    DynamicColor statusColor_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
