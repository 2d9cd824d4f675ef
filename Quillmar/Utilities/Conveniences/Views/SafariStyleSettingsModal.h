#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <optional>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"

class QPushButton;

namespace quillmar::uikit {
class BusySpinner;
class ContractStatusLine;
class KitLabel;
class KitSlider;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// What the browser style sheet's settings sheet reaches outside the coordinator.
struct SafariStyleSettingsServices {
    // The open panel: one file of the four font types, or nothing when the user cancels.
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFontFile;
    // Selects the style sheet in a file manager window (the app's reveal, off the GUI thread).
    std::function<void(const std::filesystem::path& item)> reveal;

    // The standard open panel (QFileDialog) restricted to the font types.
    static std::optional<std::filesystem::path> openFontPanel(QWidget* parent,
                                                              const uikit::KitEnvironment& environment);
};

// The browser style sheet's settings: the imported font or the default one, the page zoom
// (applied when the slider is released), how to select the style sheet in the browser, and
// the last failure. Closing sets the presenter's flag back to false.
class SafariStyleSettingsModal : public QDialog {
    Q_OBJECT

public:
    SafariStyleSettingsModal(conveniences::SystemConvenienceCoordinator& coordinator,
                             const uikit::KitEnvironment& environment, uikit::Binding<bool> isPresented,
                             SafariStyleSettingsServices services, QWidget* parent = nullptr);
    ~SafariStyleSettingsModal() override;

    // Shows the sheet over the presenter's window and sets `isPresented`; it deletes itself once
    // closed.
    static SafariStyleSettingsModal* present(conveniences::SystemConvenienceCoordinator& coordinator,
                                             const uikit::KitEnvironment& environment, uikit::Binding<bool> isPresented,
                                             SafariStyleSettingsServices services, QWidget* presenter);

    void done(int result) override;

    // Parts, for the tests.
    double draftZoom() const { return draftZoom_; }
    uikit::KitSlider* zoomSlider() const { return zoomSlider_; }
    uikit::KitLabel* zoomValueLabel() const { return zoomValue_; }
    uikit::KitLabel* fontNameLabel() const { return fontName_; }
    QPushButton* useDefaultButton() const { return useDefault_; }
    QPushButton* chooseFontButton() const { return chooseFont_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* closeButton() const { return close_; }
    uikit::LookButton* closeSymbolButton() const { return closeSymbol_; }
    uikit::KitLabel* errorLabel() const { return error_; }
    uikit::BusySpinner* busySpinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QString text(const char* key) const;

    conveniences::SystemConvenienceCoordinator& coordinator_;
    const uikit::KitEnvironment& environment_;
    uikit::Binding<bool> isPresented_;
    SafariStyleSettingsServices services_;
    double draftZoom_;

    uikit::KitLabel* title_;
    uikit::LookButton* closeSymbol_;
    uikit::ContractStatusLine* setupStatus_;
    uikit::KitLabel* fontSectionTitle_;
    uikit::KitLabel* fontName_;
    uikit::KitLabel* fontNote_;
    QPushButton* useDefault_;
    QPushButton* chooseFont_;
    uikit::BusySpinner* spinner_;
    uikit::KitLabel* zoomSectionTitle_;
    QWidget* zoomRow_;
    uikit::KitSlider* zoomSlider_;
    uikit::KitLabel* zoomValue_;
    uikit::KitLabel* setupSectionTitle_;
    uikit::KitLabel* setupBody_;
    QPushButton* reveal_;
    QWidget* errorRow_;
    uikit::KitLabel* error_;
    QPushButton* close_;
    base::Subscription coordinatorSubscription_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::utilities::views
