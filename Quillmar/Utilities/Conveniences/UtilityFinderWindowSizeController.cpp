/*
 * Remembers the size of ordinary file manager windows in the defaults store and applies it to
 * windows created later. start watches for launches and attaches to a running process; attach
 * registers for window creation and tracks the windows already open. Notifications then pass
 * through receive, which either stores a changed size or resizes a new window and reads the result
 * back. The cached size of each tracked window separates real changes from echoes of the
 * controller's own resizing. Failures during start are thrown, while later ones go to report.
 */
#include "Quillmar/Utilities/Conveniences/UtilityFinderWindowSizeController.h"

#include <algorithm>
#include <cmath>

namespace quillmar::utilities::conveniences {

namespace {

// Registering twice for the same notification yields this code, which attach and track accept as
// success.
constexpr int kAlreadyRegistered = -25209;
constexpr int kCannotComplete = -25204;
constexpr int kAttributeUnsupported = -25205;

std::string failureText(UtilityFinderWindowSizeController::Failure::Kind kind, int code) {
    using Kind = UtilityFinderWindowSizeController::Failure::Kind;
    switch (kind) {
        case Kind::accessibility:
            return "The accessibility call failed (" + std::to_string(code) + ").";
        case Kind::accessibilityPermissionRequired:
            return "Accessibility permission is required.";
        case Kind::readbackMismatch:
            return "The window did not take the remembered size.";
    }
    return {};
}

}  // namespace

UtilityFinderWindowSizeController::Failure::Failure(Kind kind, int code)
    : UtilityError("UtilityFinderWindowSizeController.Failure", static_cast<long>(kind), failureText(kind, code)),
      kind_(kind),
      code_(code) {}

UtilityFinderWindowSizeController::UtilityFinderWindowSizeController(FinderWindowAccessibility& accessibility,
                                                                     platform::DefaultsStore& defaults)
    : accessibility_(accessibility), defaults_(defaults) {}

UtilityFinderWindowSizeController::~UtilityFinderWindowSizeController() {
    stop();
}

// Both bounds are inclusive, so 320 by 240 passes. A missing stored size reads as 0 by 0 and fails
// here, which is how "nothing remembered yet" is recognised.
bool UtilityFinderWindowSizeController::isValid(const FinderWindowSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 320 && size.width <= 16384 &&
           size.height >= 240 && size.height <= 16384;
}

// Differences of up to one unit per axis are tolerated: widths 800 and 801 match, 800 and 801.5 do
// not. An invalid size on either side gives false, so callers that must tell "no valid size" from
// "close enough" check isValid as well.
bool UtilityFinderWindowSizeController::needsResize(const FinderWindowSize& current,
                                                    const FinderWindowSize& remembered) {
    if (!isValid(current) || !isValid(remembered)) return false;
    return std::abs(current.width - remembered.width) > 1 || std::abs(current.height - remembered.height) > 1;
}

// Permission is checked before any state changes. running_ is set before observers exist because
// their callbacks ignore events while it is false.
void UtilityFinderWindowSizeController::start() {
    if (running_) return;
    if (!accessibility_.isTrusted()) throw Failure(Failure::Kind::accessibilityPermissionRequired);
    running_ = true;
    launchToken_ = accessibility_.observeLaunches(
        [this](int pid) {
            if (!running_) return;
            try {
                attach(pid);
            } catch (const Failure& failure) {
                // A failed attach on a later launch clears the partial observation but keeps the
                // launch observer, so the next launch gets another try. In start the same failure
                // undoes everything and reaches the caller.
                detach();
                report(failure);
            }
        },
        [this] { detach(); });
    if (const auto pid = accessibility_.runningFinder()) {
        try {
            attach(*pid);
        } catch (const Failure&) {
            stop();
            throw;
        }
    }
}

void UtilityFinderWindowSizeController::stop() {
    running_ = false;
    if (launchToken_) {
        accessibility_.removeLaunchObserver(*launchToken_);
        launchToken_.reset();
    }
    detach();
}

// Can throw after the observer has been created, leaving observing_ true; callers must follow a
// failure with detach or stop.
void UtilityFinderWindowSizeController::attach(int pid) {
    detach();
    const int created = accessibility_.createObserver(pid, [this](Element element, const std::string& name) {
        if (running_) receive(element, name);
    });
    if (created != 0) throw Failure(Failure::Kind::accessibility, created);
    // Must be set before the windows are tracked, because track registers their notifications only
    // while observing.
    observing_ = true;
    const int registered = accessibility_.registerNotification(0, "AXWindowCreated");
    if (registered != 0 && registered != kAlreadyRegistered) throw Failure(Failure::Kind::accessibility, registered);
    for (const Element window : accessibility_.windows().value_or(std::vector<Element>{})) {
        if (standardWindow(window)) track(window);
    }
    // With no usable size stored, the focused window supplies the first one, so new windows have
    // something to match before the user resizes anything.
    if (!isValid(rememberedSize())) {
        if (const auto focused = accessibility_.focusedWindow()) remember(*focused);
    }
}

void UtilityFinderWindowSizeController::detach() {
    if (observing_) accessibility_.removeObserver();
    observing_ = false;
    windows_.clear();
}

// Adds a window once; a duplicate returns before registering anything. A registration failure
// throws before the window is added, and a size that cannot be read is kept as empty.
void UtilityFinderWindowSizeController::track(Element element) {
    if (std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.element == element; })) return;
    if (observing_) {
        for (const char* name : {"AXResized", "AXUIElementDestroyed"}) {
            const int code = accessibility_.registerNotification(element, name);
            if (code != 0 && code != kAlreadyRegistered) throw Failure(Failure::Kind::accessibility, code);
        }
    }
    windows_.push_back({element, size(element)});
}

// Handles removal, resizing and creation in that order. Resizes count only for tracked, ordinary
// windows, and creation only for standard ones.
void UtilityFinderWindowSizeController::receive(Element element, const std::string& notification) {
    if (notification == "AXUIElementDestroyed") {
        std::erase_if(windows_, [&](const ObservedWindow& w) { return w.element == element; });
        return;
    }
    if (notification == "AXResized") {
        if (!ordinary(element)) return;
        const auto current = size(element);
        if (!current) return;
        const auto entry =
            std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.element == element; });
        if (entry == windows_.end()) return;
        const auto old = entry->size;
        entry->size = current;
        // The cache was already updated above, so a second notification with the same size writes
        // nothing. An empty old size counts as a change.
        if (!old || old->width != current->width || old->height != current->height) remember(element);
        return;
    }
    if (notification != "AXWindowCreated" || !standardWindow(element)) return;
    try {
        track(element);
    } catch (const Failure& failure) {
        return report(failure);
    }
    if (!ordinary(element)) return;
    std::optional<Failure> failure;
    // The lambda lets each early exit still reach the reporting and cache update below it.
    [&] {
        const auto current = size(element);
        if (!current) {
            failure.emplace(Failure::Kind::accessibility, kCannotComplete);
            return;
        }
        const auto remembered = rememberedSize();
        if (!needsResize(*current, remembered)) {
            // No resize is needed either because the sizes agree or because nothing valid is
            // stored; only in the second case does this window provide the size.
            if (!isValid(remembered)) remember(element);
            return;
        }
        bool settable = false;
        if (const int code = accessibility_.isSizeSettable(element, settable); code != 0) {
            failure.emplace(Failure::Kind::accessibility, code);
            return;
        }
        if (!settable) {
            failure.emplace(Failure::Kind::accessibility, kAttributeUnsupported);
            return;
        }
        if (const int code = accessibility_.setSize(element, remembered); code != 0) {
            failure.emplace(Failure::Kind::accessibility, code);
            return;
        }
        // A successful call does not prove the window took the size, so it is read back with the
        // same one-unit tolerance.
        const auto readBack = size(element);
        if (!readBack || needsResize(*readBack, remembered)) failure.emplace(Failure::Kind::readbackMismatch);
    }();
    if (failure) report(*failure);
    // Caches the size the window really ended up with, even after a failure. If 900 was requested
    // and 900.5 resulted, a later resize notification for 900.5 finds no change and leaves the
    // stored 900 in place.
    for (auto& window : windows_) {
        if (window.element == element) window.size = size(element);
    }
}

// Writes only the axis that differs, so an unchanged size causes no store writes.
void UtilityFinderWindowSizeController::remember(Element element) {
    if (!ordinary(element)) return;
    const auto current = size(element);
    if (!current) return;
    const auto stored = rememberedSize();
    if (stored.width != current->width) defaults_.setValue(widthKey, current->width);
    if (stored.height != current->height) defaults_.setValue(heightKey, current->height);
}

std::optional<FinderWindowSize> UtilityFinderWindowSizeController::size(Element element) {
    const auto value = accessibility_.size(element);
    if (!value || !isValid(*value)) return std::nullopt;
    return value;
}

// A missing or non-numeric entry becomes 0, which isValid rejects, so damaged settings behave like
// absent ones.
FinderWindowSize UtilityFinderWindowSizeController::rememberedSize() const {
    const auto number = [&](const char* key) {
        const auto value = defaults_.value(key);
        return value && value->is_number() ? value->get<double>() : 0.0;
    };
    return {number(widthKey), number(heightKey)};
}

bool UtilityFinderWindowSizeController::standardWindow(Element element) {
    return accessibility_.subrole(element) == "AXStandardWindow";
}

// Minimized and full-screen windows are left out, so their sizes are neither remembered nor
// overwritten.
bool UtilityFinderWindowSizeController::ordinary(Element element) {
    return standardWindow(element) && accessibility_.minimized(element) == false &&
           accessibility_.fullScreen(element) == false;
}

void UtilityFinderWindowSizeController::report(const Failure& failure) {
    if (onError) onError(failure);
}

}  // namespace quillmar::utilities::conveniences
