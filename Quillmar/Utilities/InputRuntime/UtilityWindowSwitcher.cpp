/*
 * Turns Command-Tab key events into a session over single windows. handle opens the session, a job
 * on the switcher queue fetches the list, listArrived takes it over on the main thread, and finish
 * raises the chosen window in a second job. Two guards drop late work: the session id protects the
 * main-thread state, and the gate's generation stops jobs on the queue. cancel ends both, so
 * finish and the failure paths go through it. index_ may run past the list until reducedIndex
 * wraps it.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSwitcher.h"

#include <algorithm>
#include <map>

#include "Quillmar/Utilities/Common/AnchoredPost.h"

namespace quillmar::utilities::input {

using platform::InputEvent;
using platform::InputEventType;
namespace Flags = platform::InputEventFlags;
namespace Key = platform::InputKeyCode;

// On a screen 1440 wide, 1376 points are available. Five windows get tiles of 120 in a panel of
// 640 by 196. Thirty would get 44.5 each, are held at 68 and need 2080, so the panel stays at 1376
// and the row scrolls. A count of 0 is taken as 1 to avoid dividing by zero.
UtilityWindowSwitcherLayout UtilityWindowSwitcherLayout::forScreen(double visibleWidth, std::size_t windowCount) {
    const double count = static_cast<double>(std::max<std::size_t>(windowCount, 1));
    const double available = std::max(visibleWidth - 64, 160.0);
    const double item = std::max(std::min((available - 40) / count, 120.0), 68.0);
    return {item, std::min(item * count + 40, available), item + 76};
}

std::string switcherHeader(const std::vector<UtilityWindowSnapshot>& windows, std::size_t index) {
    const auto key = [](const UtilityWindowSnapshot& window) {
        return window.bundleIdentifier.value_or(window.applicationName);
    };
    const auto& window = windows.at(index);
    // The count includes the window itself, so below 2 means no other window shares its
    // application.
    const auto sharing = std::count_if(windows.begin(), windows.end(),
                                       [&](const UtilityWindowSnapshot& other) { return key(other) == key(window); });
    return sharing < 2 ? window.applicationName : window.title;
}

UtilityWindowSwitcher::UtilityWindowSwitcher(Environment environment) : environment_(std::move(environment)) {}

bool UtilityWindowSwitcher::handle(InputEventType type, const InputEvent& event) {
    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    // Even with the switcher off: a key whose down was swallowed never delivers a lone up.
    if (type == InputEventType::keyUp) return suppressedKeys_.erase(keyCode) > 0;
    if (!environment_.enabled || !environment_.enabled()) return false;
    if (type == InputEventType::flagsChanged) {
        // With Command still down, some other modifier changed, and the session goes on.
        if (!session_ || (event.flags & Flags::command) != 0) return false;
        // While the list is loading the release is only noted; listArrived then finishes at once.
        released_ = true;
        if (!loading_) finish();
        return false;  // the modifier itself passes
    }
    if (type != InputEventType::keyDown) return false;

    const bool isCommandTab = keyCode == Key::tab && (event.flags & Flags::command) != 0 &&
                              (event.flags & (Flags::option | Flags::control)) == 0;
    if (session_) {
        if (keyCode == Key::escape) {
            cancel();
            suppressedKeys_.insert(Key::escape);
            return true;
        }
        if (!isCommandTab) {
            // The key is not swallowed: it ends the session and still reaches the application.
            cancel();
            return false;
        }
    } else if (!isCommandTab) {
        return false;
    }
    return commandTab(event);
}

bool UtilityWindowSwitcher::commandTab(const InputEvent& event) {
    if (released_) cancel();  // Command went up while the earlier list was loading
    suppressedKeys_.insert(Key::tab);
    const std::int64_t step = (event.flags & Flags::shift) != 0 ? -1 : 1;
    if (session_) {
        // Presses made while loading add up: three Tabs before a list of two arrives leave 3,
        // which wraps to 1.
        index_ += step;
        if (!loading_) show();
        return true;
    }
    const auto session = shared::Uuid::random();
    const auto generation = gate_->beginRequest();
    session_ = session;
    loading_ = true;
    released_ = false;
    index_ = step;  // the first press selects the window after the focused one
    // The job reaches only what outlives the switcher's queue, and the shared gate.
    environment_.switcherQueue.async([weak = anchor_.weak(), gate = gate_, &windowList = environment_.windows,
                                      &mainQueue = environment_.mainQueue, generation, session] {
        // Skipping an overtaken listing also matters for the shared window list, whose ids a new
        // listing would replace.
        if (!gate->isCurrent(generation)) return;
        std::vector<UtilityWindowSnapshot> windows;
        std::exception_ptr failure;
        try {
            windows = windowList.availableWindows();
        } catch (...) {
            failure = std::current_exception();
        }
        auto arrived = [session, windows = std::move(windows), failure](auto& self) mutable {
            self.listArrived(session, std::move(windows), failure);
        };
        postOnce<UtilityWindowSwitcher>(mainQueue, weak, std::move(arrived));
    });
    return true;
}

void UtilityWindowSwitcher::listArrived(const shared::Uuid& session, std::vector<UtilityWindowSnapshot> windows,
                                        std::exception_ptr failure) {
    if (session_ != session) return;
    loading_ = false;
    if (failure) {
        cancel();
        if (environment_.report) environment_.report(UtilityInputRuntimeError::accessibilityOperationFailed());
        return;
    }
    windows_ = std::move(windows);
    if (windows_.empty()) {
        cancel();
        if (environment_.beep) environment_.beep();
        return;
    }
    if (released_)
        finish();  // raised without ever showing the panel
    else
        show();
}

std::size_t UtilityWindowSwitcher::reducedIndex() const {
    const auto count = static_cast<std::int64_t>(windows_.size());
    // C++ keeps the dividend's sign in %, so a negative index needs the added count: -1 among four
    // windows gives -1, then 3. The callers rule out an empty list, which would divide by zero.
    return static_cast<std::size_t>(((index_ % count) + count) % count);
}

void UtilityWindowSwitcher::show() {
    if (windows_.empty()) return;
    index_ = static_cast<std::int64_t>(reducedIndex());
    if (panelVisible_) {
        if (panel_) panel_->select(static_cast<int>(index_));
        return;
    }
    panelVisible_ = true;
    if (!panel_) return;
    // cancel clears the list and the session together, so a non-empty list means session_ has a
    // value here.
    panel_->show(windows_, static_cast<int>(index_), [weak = anchor_.weak(), session = *session_](int clicked) {
        base::WeakAnchor<UtilityWindowSwitcher>::with(weak, [&](auto& self) {
            if (self.session_ != session) return;  // a panel of an earlier session
            self.index_ = clicked;
            self.finish();
        });
    });
}

void UtilityWindowSwitcher::finish() {
    if (windows_.empty()) {
        cancel();
        return;
    }
    // The order matters: cancel empties windows_, so the id is copied before it, and cancel raises
    // the generation, so a request begun earlier would be overtaken at once.
    const auto id = windows_[reducedIndex()].id;
    cancel();
    const auto generation = gate_->beginRequest();
    environment_.switcherQueue.async([weak = anchor_.weak(), gate = gate_, &windowList = environment_.windows,
                                      &mainQueue = environment_.mainQueue, generation, id] {
        if (!gate->isCurrent(generation)) return;
        try {
            windowList.raiseWindow(id, [&] { return gate->isCurrent(generation); });
        } catch (...) {
            // Whatever failed, the user sees one message, and only while nothing newer happened.
            base::WeakAnchor<UtilityWindowSwitcher>::post(mainQueue, weak, [gate, generation](auto& self) {
                if (gate->isCurrent(generation) && self.environment_.report)
                    self.environment_.report(UtilityInputRuntimeError::accessibilityOperationFailed());
            });
        }
    });
}

// suppressedKeys_ is left alone, so the up of a Tab or Escape whose down was swallowed is still
// swallowed after the session ends.
void UtilityWindowSwitcher::cancel() {
    gate_->invalidate();
    session_.reset();
    loading_ = false;
    released_ = false;
    if (panelVisible_) {
        panelVisible_ = false;
        if (panel_) panel_->close();
    }
    windows_.clear();
}

}  // namespace quillmar::utilities::input
