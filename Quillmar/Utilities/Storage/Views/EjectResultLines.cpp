/*
 * Turns the outcome of an eject run into display lines, one per result and in the same order. A
 * success puts the volume's name into a localised template. A failure reads as the name, a colon
 * and a reason, where the controller's fixed English messages are recognised by their text and
 * replaced by localised ones.
 */
#include "Quillmar/Utilities/Storage/Views/EjectResultLines.h"

#include "Quillmar/Utilities/Storage/UtilityStorageController.h"

namespace quillmar::utilities::views::presentation {
namespace {

// The storage area's own reasons, said in the user's language; a reason the system gave (a
// disk service's refusal) is shown as it came.
std::string ejectReason(const std::optional<std::string>& message, const Translate& tr) {
    using Controller = storage::UtilityStorageController;
    // A failure without a message reads like an unconfirmed one. Testing for absence first also
    // makes the dereferences below valid.
    if (!message || *message == Controller::unconfirmedMessage) return tr(ejectUnconfirmedKey);
    if (*message == Controller::inUseMessage) return tr("utility.views.eject_in_use");
    if (*message == Controller::unverifiedMessage) return tr("utility.views.eject_unverified");
    if (*message == Controller::goneMessage) return tr("utility.views.eject_gone");
    return *message;
}

}  // namespace

std::vector<EjectResultLine> ejectResultLines(const std::vector<storage::UtilityEjectResult>& results,
                                              const Translate& tr) {
    std::vector<EjectResultLine> lines;
    lines.reserve(results.size());
    for (const auto& result : results) {
        EjectResultLine line{.volumeID = result.volume.id, .text = {}, .ejected = result.ejected};
        if (result.ejected)
            line.text = filled(tr("utility.ui.19ee7be8ca"), {result.volume.name});
        else
            line.text = result.volume.name + ": " + ejectReason(result.message, tr);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quillmar::utilities::views::presentation
