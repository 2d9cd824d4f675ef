#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanelModel.h"
#include "Quillmar/Utilities/Conveniences/Views/SafariStyleSettingsModal.h"

namespace quillmar::uikit {
class FeatureRow;
}

namespace quillmar::utilities::views {

// What a page hands the convenience panels it shows; the coordinator outlives them.
struct ConvenienceContractPanelServices {
    conveniences::SystemConvenienceCoordinator& coordinator;
    SafariStyleSettingsServices safari;
};

// The system conveniences as feature rows: the disk-eject warning, the dock's recent apps with
// their count, the file manager's Command-T window and the browser style sheet, as the section
// chooses. It asks the coordinator for a refresh when shown and whenever the app becomes
// active while shown, redraws on every change the coordinator publishes, and opens the style
// sheet's settings from the browser row.
class ConvenienceContractPanel : public QWidget {
    Q_OBJECT

public:
    ConvenienceContractPanel(conveniences::SystemConvenienceCoordinator& coordinator,
                             const uikit::KitEnvironment& environment, ConvenienceContractSection section,
                             SafariStyleSettingsServices safariServices, QWidget* parent = nullptr);
    ~ConvenienceContractPanel() override;

    const ConvenienceContractPanelModel& model() const { return model_; }
    // The rows in the order shown; nothing for a row the section leaves out.
    uikit::FeatureRow* row(ConvenienceContractPanelModel::Row row) const;
    bool showSafariStyleSettings() const { return showSafariStyleSettings_; }
    SafariStyleSettingsModal* safariStyleSettings() const { return settings_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void openSafariStyleSettings();

    conveniences::SystemConvenienceCoordinator& coordinator_;
    const uikit::KitEnvironment& environment_;
    SafariStyleSettingsServices safariServices_;
    ConvenienceContractPanelModel model_;
    std::map<ConvenienceContractPanelModel::Row, uikit::FeatureRow*> rows_;
    bool showSafariStyleSettings_ = false;
    QPointer<SafariStyleSettingsModal> settings_;
    base::Subscription coordinatorSubscription_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::utilities::views
