#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"

namespace quillmar::utilities::views {

// Which of the conveniences' rows a page shows.
enum class ConvenienceContractSection { all, finder, system, apps };

// The catalogue of the convenience features: seven base records (explanations on hold) and
// three lab records, the rows' identities.
class ConveniencePage {
public:
    ConveniencePage() = delete;
    static const std::vector<uikit::FeatureSpec>& baseSpecs();
    static const std::vector<uikit::FeatureSpec>& labSpecs();
    // The base records followed by the lab records.
    static const std::vector<uikit::FeatureSpec>& specs();
};

// The panel's rules over the conveniences' coordinator: which rows a section shows, what each
// row's switch shows and asks for, when it is busy or disabled and the status it gives. Qt-free;
// the widget draws what this gives and asks it again whenever the coordinator changes.
class ConvenienceContractPanelModel {
public:
    enum class Row {
        diskWarning,
        dockRecentApps,
        finderCommandTWindow,
        safariStyle,
        finderRenameAction,
        finderHiddenFiles,
        finderStatusBar,
    };

    // The coordinator and the environment outlive the model; `openSafariSettings` is what the
    // Safari row's accessory does.
    ConvenienceContractPanelModel(conveniences::SystemConvenienceCoordinator& coordinator,
                                  const uikit::KitEnvironment& environment, ConvenienceContractSection section,
                                  std::function<void()> openSafariSettings);

    ConvenienceContractSection section() const { return section_; }
    std::vector<Row> rows() const;
    // The panel was shown, or the app became active while it is shown.
    void shown();

    // The row's record: its catalogue identity with the approved texts of its copy number (the
    // file managers' rename entry: the rename's catalogue identity with its own texts).
    static uikit::FeatureSpec rowSpec(Row row);
    uikit::FeatureRowInputs inputs(Row row) const;

    // Status keys (untranslated); nothing when there is no status to show.
    std::optional<std::string> diskWarningStatus() const;
    std::optional<std::string> finderCommandTStatus() const;

private:
    std::optional<std::string> translated(const std::optional<std::string>& key) const;

    conveniences::SystemConvenienceCoordinator& coordinator_;
    const uikit::KitEnvironment& environment_;
    ConvenienceContractSection section_;
    std::function<void()> openSafariSettings_;
};

}  // namespace quillmar::utilities::views
