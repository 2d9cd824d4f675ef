#pragma once

#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QComboBox;
class QCheckBox;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class DetailModal;
class FeatureRow;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::uikit::gallery {

// Every widget of the kit on one scrollable page, in the states pages put them in, for
// review: language, appearance and the desktop-Mac flag can be switched at the top and
// everything follows live.
class KitGallery : public QWidget {
    Q_OBJECT

public:
    enum class AppearanceChoice { desktop, light, dark };

    // The environment's language and hardware profile are the ones the switches change.
    explicit KitGallery(const KitEnvironment& environment, QWidget* parent = nullptr);
    ~KitGallery() override;

    // Sets the whole application's palette: the desktop's (as it was when the gallery was
    // made), or the kit's own light or dark one.
    void setAppearanceChoice(AppearanceChoice choice);

    const std::vector<FeatureRow*>& rows() const { return rowWidgets_; }

private:
    struct Translated {
        std::function<void()> apply;
    };

    QWidget* buildTopBar();
    void addSection(QVBoxLayout* page, const std::string& headingKey, QWidget* body);
    QWidget* buildTokens();
    QWidget* buildButtons();
    QWidget* buildCards();
    QWidget* buildRows();
    QWidget* buildModal();
    QWidget* buildPanels();
    void addRow(QVBoxLayout* into, std::function<FeatureRowInputs()> inputs);
    void placeInlineModal();
    void retranslate();
    std::string text(const std::string& key) const { return environment_.tr(key); }

    const KitEnvironment& environment_;
    QPalette desktopPalette_;
    std::vector<Translated> translated_;
    std::vector<FeatureRow*> rowWidgets_;
    std::vector<std::function<FeatureRowInputs()>> rowInputs_;
    QComboBox* language_ = nullptr;
    QComboBox* appearance_ = nullptr;
    QCheckBox* desktopClass_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* inlineModalSlot_ = nullptr;
    QPointer<DetailModal> inlineModal_;
    bool inlineModalShown_ = true;
    base::Subscription languageSubscription_;

    // The page's own values, which the rows' bindings read and write.
    bool quietOn_ = true;
    bool longOn_ = false;
    bool busyOn_ = true;
    bool disabledOn_ = false;
    bool portableOn_ = true;
    bool debugOn_ = true;
    bool keysOn_ = true;
    std::array<bool, 3> keys_{true, false, true};
    bool mouseOn_ = true;
    double distance_ = 0.5;
    double pointerSpeed_ = 1.5;
    double scrollSpeed_ = 0.75;
    bool audioOn_ = true;
    double balance_ = 0.5;
    bool dockOn_ = true;
    std::int64_t dockCount_ = 5;
    bool sleepOn_ = false;
    bool modalShown_ = false;
};

}  // namespace quillmar::uikit::gallery
