#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/UtilityCopyMoreButtonModel.h"

namespace quillmar::uikit {

class DetailModal;

// The "more" button of approved-copy entry `number`: it opens the entry's explanation in a
// detail modal, one at a time, on its first page.
class UtilityCopyMoreButton : public DSMoreButton {
    Q_OBJECT

public:
    explicit UtilityCopyMoreButton(std::int64_t number, const KitEnvironment& environment = KitEnvironment::shared(),
                                   QWidget* parent = nullptr);
    ~UtilityCopyMoreButton() override;

    const UtilityCopyMoreButtonModel& model() const { return model_; }
    DetailModal* detailModal() const;

private:
    void refresh();

    UtilityCopyMoreButtonModel model_;
    const KitEnvironment& environment_;
    QPointer<DetailModal> modal_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::uikit
