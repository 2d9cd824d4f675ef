/*
 * Holds one shared model of a file manager (running flag, windows, front window, selection, rename
 * field) and lets two sides work on it: script calls such as openWindow or beginRename change it,
 * and three nested face classes answer accessibility queries straight from the same members. A
 * change reaches an observer only if one was created and, for focus, selection and window events,
 * registered beforehand. Callbacks are never run inside the call that caused them: they go through
 * post() onto the main queue, and most conditions are checked again on delivery. Launching must
 * come first, since windows open only while running, and terminating clears windows, selection and
 * registrations but keeps the launch observers for the next launch.
 */
#include "platform/filemanager/SimulatedFileManager.h"

#include <algorithm>

namespace quillmar::platform {

namespace {

using Element = FinderWindowAccessibility::Element;

// Element numbers are computed, not stored: a list is kListBase plus its window's id, a selected
// item is kItemBase plus its index. The first window has id 10, so its list is element 1010.
constexpr FinderElement kListBase = 1000;
constexpr FinderElement kItemBase = 100000;
constexpr const char* kRenameFieldIdentifier = "ShrinkToFit Text Field";

}  // namespace

// The face with the rename field, the front window's list and the selected items. It holds no
// state of its own; the trust flag is only reported by isTrusted and does not gate the other calls
// here.
class SimulatedFileManager::Accessibility final : public FinderAccessibility {
public:
    explicit Accessibility(SimulatedFileManager& owner) : m_(owner) {}

    bool isTrusted() const override { return m_.trusted_; }
    FinderElement runningFinder() override { return m_.running_ ? applicationElement : 0; }
    bool createObserver(FinderElement application, std::function<void()> changed) override {
        if (!m_.running_ || application != applicationElement) return false;
        m_.focusObserver_ = std::move(changed);
        return true;
    }
    // Drops the registrations along with the callback, so an observer created afterwards has to
    // register again before it hears anything. Launch observers are kept apart and stay.
    void removeObserver() override {
        m_.focusObserver_ = nullptr;
        m_.focusRegistered_ = false;
        m_.selectionRegistered_.clear();
    }
    // Needs createObserver first; without a stored callback the registration is refused.
    bool registerFocusChanged(FinderElement application) override {
        if (!m_.focusObserver_ || application != applicationElement) return false;
        m_.focusRegistered_ = true;
        return true;
    }
    // Accepts any element but 0, yet selectionChanged looks only for the front window's list. A
    // registration on list 1010 therefore stays quiet while window 11, with list 1011, is in
    // front.
    bool registerSelectionChanged(FinderElement element) override {
        if (!m_.focusObserver_ || element == 0) return false;
        m_.selectionRegistered_.insert(element);
        return true;
    }
    void unregisterSelectionChanged(FinderElement element) override { m_.selectionRegistered_.erase(element); }
    // Both kinds of launch observer draw tokens from the same counter, so a token is not reused
    // between the two maps.
    int observeFinderLaunch(std::function<void()> launched) override {
        const int token = m_.nextToken_++;
        m_.finderLaunchObservers_[token] = std::move(launched);
        return token;
    }
    void removeLaunchObserver(int token) override { m_.finderLaunchObservers_.erase(token); }

    // An open rename field takes precedence over the list, which is how a caller sees a rename
    // begin and end. With neither a field nor a front window there is no focused element.
    std::optional<FinderElement> focusedElement(FinderElement application) override {
        if (!m_.running_ || application != applicationElement) return std::nullopt;
        if (m_.renameField_) return renameFieldElement;
        if (m_.focusedWindow_) return m_.listElement();
        return std::nullopt;
    }
    std::optional<std::string> identifier(FinderElement element) override {
        if (element == renameFieldElement && m_.renameField_) return std::string(kRenameFieldIdentifier);
        // listElement() gives 0 when no window is in front, so element 0 has to be ruled out first
        // or it would pass for a list.
        if (element != 0 && element == m_.listElement()) return std::string("FileList");
        return std::nullopt;
    }
    std::optional<std::string> value(FinderElement element) override {
        if (element == renameFieldElement) return m_.renameField_;
        return std::nullopt;
    }
    // Replaces the whole field text and posts no notification; it fails once the rename has ended,
    // because the field element exists only while renameField_ holds a value.
    int setValue(FinderElement element, const std::string& text) override {
        if (element != renameFieldElement || !m_.renameField_) return finder_ax::cannotComplete;
        m_.renameField_ = text;
        return finder_ax::success;
    }
    std::optional<std::vector<FinderElement>> selectedChildren(FinderElement element) override {
        if (element == 0 || element != m_.listElement()) return std::nullopt;
        std::vector<FinderElement> items;
        // Three selected items become 100000, 100001 and 100002. The numbers are positions, so
        // after the selection changes the same number names whatever now stands at that index.
        for (std::size_t i = 0; i < m_.selection_.size(); ++i) items.push_back(kItemBase + i);
        return items;
    }
    std::optional<std::vector<FinderElement>> selectedRows(FinderElement) override { return std::nullopt; }
    // The reverse of the numbering in selectedChildren: 100001 gives the second selected path, and
    // with three items 100003 is past the end and gives nothing. The lower bound is tested first
    // so that the subtraction cannot wrap.
    std::optional<std::filesystem::path> fileURL(FinderElement element) override {
        if (element < kItemBase || element - kItemBase >= m_.selection_.size()) return std::nullopt;
        return m_.selection_[element - kItemBase];
    }
    std::optional<std::vector<FinderElement>> children(FinderElement element) override {
        if (element == 0 || element != m_.listElement()) return std::nullopt;
        return selectedChildren(element);
    }

private:
    SimulatedFileManager& m_;
};

// The face for window state and window notifications. Queries look the window up by id on each
// call, so a closed window yields no value or an error code instead of stale data.
class SimulatedFileManager::WindowAccessibility final : public FinderWindowAccessibility {
public:
    explicit WindowAccessibility(SimulatedFileManager& owner) : m_(owner) {}

    bool isTrusted() const override { return m_.trusted_; }
    std::optional<int> runningFinder() override { return m_.running_ ? std::optional<int>(processID) : std::nullopt; }
    int observeLaunches(std::function<void(int)> launched, std::function<void()> terminated) override {
        const int token = m_.nextToken_++;
        m_.windowLaunchObservers_[token] = {std::move(launched), std::move(terminated)};
        return token;
    }
    void removeLaunchObserver(int token) override { m_.windowLaunchObservers_.erase(token); }
    int createObserver(int pid, std::function<void(Element, const std::string&)> notify) override {
        if (!m_.running_ || pid != processID) return finder_ax::cannotComplete;
        m_.windowObserver_ = std::move(notify);
        // A new observer starts with no registrations, even if it replaces one that had some.
        m_.windowRegistrations_.clear();
        return finder_ax::success;
    }
    void removeObserver() override {
        m_.windowObserver_ = nullptr;
        m_.windowRegistrations_.clear();
    }
    // Element 0 stands for the application itself, which is how window creation is registered; any
    // other element must be an open window. The set refuses a duplicate pair, and that refusal
    // becomes the already-registered code.
    int registerNotification(Element element, const std::string& name) override {
        if (!m_.windowObserver_ || (element != 0 && !m_.findWindow(element))) return finder_ax::cannotComplete;
        if (!m_.windowRegistrations_.insert({element, name}).second) return finder_ax::notificationAlreadyRegistered;
        return finder_ax::success;
    }

    std::optional<std::vector<Element>> windows() override {
        if (!m_.running_) return std::nullopt;
        std::vector<Element> ids;
        for (const auto& window : m_.windows_) ids.push_back(window.id);
        return ids;
    }
    std::optional<Element> focusedWindow() override { return m_.focusedWindow(); }
    std::optional<std::string> subrole(Element window) override {
        const auto* found = m_.window(window);
        return found ? std::optional<std::string>(found->subrole) : std::nullopt;
    }
    std::optional<bool> minimized(Element window) override {
        const auto* found = m_.window(window);
        return found ? std::optional<bool>(found->minimized) : std::nullopt;
    }
    std::optional<bool> fullScreen(Element window) override {
        const auto* found = m_.window(window);
        return found ? std::optional<bool>(found->fullScreen) : std::nullopt;
    }
    std::optional<FinderWindowSize> size(Element window) override {
        const auto* found = m_.window(window);
        return found ? std::optional<FinderWindowSize>(found->size) : std::nullopt;
    }
    // On failure `settable` is left untouched, so the caller must look at the return code before
    // reading it.
    int isSizeSettable(Element window, bool& settable) override {
        const auto* found = m_.window(window);
        if (!found) return finder_ax::cannotComplete;
        settable = found->sizeSettable;
        return finder_ax::success;
    }
    // Posts the same resize notification as a drag by the user, so a caller registered for it also
    // hears the sizes it set itself.
    int setSize(Element window, FinderWindowSize size) override {
        auto* found = m_.findWindow(window);
        if (!found) return finder_ax::cannotComplete;
        if (!found->sizeSettable) return finder_ax::attributeUnsupported;
        found->size = size;
        m_.windowNotification(window, "AXResized");
        return finder_ax::success;
    }

private:
    SimulatedFileManager& m_;
};

class SimulatedFileManager::Surface final : public FinderWindowSurface {
public:
    explicit Surface(SimulatedFileManager& owner) : m_(owner) {}

    bool reachable() override { return m_.trusted_ && m_.running_; }
    std::optional<bool> pathBarVisible() override {
        const auto* main = m_.focusedWindow_ ? m_.window(*m_.focusedWindow_) : nullptr;
        return main ? std::optional<bool>(main->pathBarVisible) : std::nullopt;
    }
    // No value means there is no menu item to press, while a code other than success means the
    // press itself failed and changed nothing.
    std::optional<int> pressPathBarMenuItem() override {
        if (!m_.running_ || !m_.pathBarMenuPresent_) return std::nullopt;
        if (m_.pathBarMenuResult_ != finder_ax::success) return m_.pathBarMenuResult_;
        // The menu command changes every window of the file manager, as its preference does.
        const bool show = !pathBarVisible().value_or(false);
        // The new state is the opposite of the front window's, not of each window's own: if the
        // front one hides its bar and another shows it, both end up showing. With no front window
        // the bar is turned on.
        for (auto& window : m_.windows_) window.pathBarVisible = show;
        return finder_ax::success;
    }

private:
    SimulatedFileManager& m_;
};

SimulatedFileManager::SimulatedFileManager(DispatchQueue& mainQueue)
    : mainQueue_(mainQueue),
      accessibility_(std::make_unique<Accessibility>(*this)),
      windowAccessibility_(std::make_unique<WindowAccessibility>(*this)),
      windowSurface_(std::make_unique<Surface>(*this)),
      alive_(std::make_shared<SimulatedFileManager*>(this)) {}

SimulatedFileManager::~SimulatedFileManager() = default;

// Work queued here may outlive the simulation, so the task holds only a weak pointer to alive_ and
// does nothing once that is gone. Locking it does not keep the simulation itself alive; that
// relies on destruction happening on the main queue too.
void SimulatedFileManager::post(std::function<void(SimulatedFileManager&)> task) {
    std::weak_ptr<SimulatedFileManager*> weak = alive_;
    mainQueue_.async([weak, task = std::move(task)] {
        if (const auto alive = weak.lock()) task(**alive);
    });
}

void SimulatedFileManager::launch() {
    if (running_) return;
    running_ = true;
    for (const auto& [token, observer] : finderLaunchObservers_) {
        // Only the token is captured, and the observer is looked up on delivery: one removed in
        // the meantime is not called, nor is any if the file manager has been terminated by then.
        post([token = token](SimulatedFileManager& self) {
            const auto found = self.finderLaunchObservers_.find(token);
            if (found != self.finderLaunchObservers_.end() && self.running_) found->second();
        });
    }
    for (const auto& [token, observer] : windowLaunchObservers_) {
        post([token = token](SimulatedFileManager& self) {
            const auto found = self.windowLaunchObservers_.find(token);
            if (found != self.windowLaunchObservers_.end() && self.running_) found->second.launched(processID);
        });
    }
}

void SimulatedFileManager::terminate() {
    if (!running_) return;
    running_ = false;
    windows_.clear();
    focusedWindow_.reset();
    selection_.clear();
    renameField_.reset();
    // The process's observers die with it.
    focusObserver_ = nullptr;
    focusRegistered_ = false;
    selectionRegistered_.clear();
    windowObserver_ = nullptr;
    windowRegistrations_.clear();
    for (const auto& [token, observer] : windowLaunchObservers_) {
        // Unlike the launch callback this does not check running_, so a quick relaunch does not
        // swallow the termination. These observers survive the clearing above because they watch
        // for the process, not inside it.
        post([token = token](SimulatedFileManager& self) {
            const auto found = self.windowLaunchObservers_.find(token);
            if (found != self.windowLaunchObservers_.end()) found->second.terminated();
        });
    }
}

// The pointer goes into the windows_ vector, so it must not be kept across opening or closing a
// window or terminating.
SimulatedFileManager::Window* SimulatedFileManager::findWindow(Element id) {
    const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.id == id; });
    return found == windows_.end() ? nullptr : &*found;
}

const SimulatedFileManager::Window* SimulatedFileManager::window(Element id) const {
    return const_cast<SimulatedFileManager*>(this)->findWindow(id);
}

std::optional<Element> SimulatedFileManager::focusedWindow() const {
    return running_ ? focusedWindow_ : std::nullopt;
}

FinderElement SimulatedFileManager::listElement() const {
    return focusedWindow_ ? kListBase + *focusedWindow_ : 0;
}

// Returns 0 when not running, which is never a window's id since ids count up from 10 and are not
// reused. A new window copies the path bar state of the last one in the list, in line with the
// menu command setting them all alike.
Element SimulatedFileManager::openWindow(FinderWindowSize size, std::string subrole) {
    if (!running_) return 0;
    Window window;
    window.id = nextWindow_++;
    window.size = size;
    window.subrole = std::move(subrole);
    window.pathBarVisible = !windows_.empty() && windows_.back().pathBarVisible;
    windows_.push_back(window);
    // The window has to be in windows_ before this call, because the notification takes its
    // subject from the back of the list. Creation is posted ahead of the focus change.
    windowNotification(0, "AXWindowCreated");
    focusWindow(window.id);
    return window.id;
}

void SimulatedFileManager::closeWindow(Element id) {
    if (!findWindow(id)) return;
    // Sent before the window's registrations are erased below, since windowNotification posts only
    // for a registered pair. Once posted, delivery needs just the observer.
    windowNotification(id, "AXUIElementDestroyed");
    std::erase_if(windows_, [&](const Window& w) { return w.id == id; });
    std::erase_if(windowRegistrations_, [&](const auto& entry) { return entry.first == id; });
    if (focusedWindow_ == id) {
        focusedWindow_.reset();
        // The front passes to the last remaining window in opening order: with 10, 11 and 12 open,
        // closing 12 brings 11 forward. Closing a window that is not in front leaves focus,
        // selection and rename alone.
        if (!windows_.empty()) focusedWindow_ = windows_.back().id;
        selection_.clear();
        renameField_.reset();
        focusChanged();
    }
}

void SimulatedFileManager::resizeWindow(Element id, FinderWindowSize size) {
    auto* found = findWindow(id);
    if (!found) return;
    found->size = size;
    windowNotification(id, "AXResized");
}

void SimulatedFileManager::setMinimized(Element id, bool minimized) {
    if (auto* found = findWindow(id)) found->minimized = minimized;
}

void SimulatedFileManager::setFullScreen(Element id, bool fullScreen) {
    if (auto* found = findWindow(id)) found->fullScreen = fullScreen;
}

void SimulatedFileManager::setSizeSettable(Element id, bool settable) {
    if (auto* found = findWindow(id)) found->sizeSettable = settable;
}

void SimulatedFileManager::focusWindow(Element id) {
    if (!findWindow(id) || focusedWindow_ == id) return;
    focusedWindow_ = id;
    // There is one selection and one rename field for the whole simulation, not one per window, so
    // both are dropped when another window comes forward.
    selection_.clear();
    renameField_.reset();
    focusChanged();
}

void SimulatedFileManager::select(std::vector<std::filesystem::path> items) {
    if (!focusedWindow_) return;
    renameField_.reset();
    selection_ = std::move(items);
    selectionChanged();
}

// Refused unless exactly one item is selected and no rename is open. The field starts with the
// last path component only: /tmp/a/report.txt gives report.txt.
bool SimulatedFileManager::beginRename() {
    if (selection_.size() != 1 || renameField_) return false;
    renameField_ = selection_.front().filename().string();
    focusChanged();
    return true;
}

// Sets the complete text rather than appending to it, and does nothing without an open field.
void SimulatedFileManager::type(std::string name) {
    if (renameField_) renameField_ = std::move(name);
}

std::optional<std::string> SimulatedFileManager::commitRename() {
    auto text = std::move(renameField_);
    // Moving out of an optional leaves it holding a value, so without this reset the field would
    // still count as open. The selection keeps the old path; applying the new name is up to the
    // caller.
    renameField_.reset();
    if (text) focusChanged();
    return text;
}

void SimulatedFileManager::cancelRename() {
    if (!renameField_) return;
    renameField_.reset();
    focusChanged();
}

void SimulatedFileManager::setPathBarMenu(bool present, int resultCode) {
    pathBarMenuPresent_ = present;
    pathBarMenuResult_ = resultCode;
}

std::optional<std::string> SimulatedFileManager::renameFieldValue() const {
    return renameField_;
}

// The registration is checked now and again on delivery, so an observer removed while the
// notification waits is not called.
void SimulatedFileManager::focusChanged() {
    if (!focusObserver_ || !focusRegistered_) return;
    post([](SimulatedFileManager& self) {
        if (self.focusObserver_ && self.focusRegistered_) self.focusObserver_();
    });
}

// Uses the same callback as a focus change, so the observer cannot tell the two apart and has to
// query the state again.
void SimulatedFileManager::selectionChanged() {
    const FinderElement list = listElement();
    if (!focusObserver_ || !selectionRegistered_.contains(list)) return;
    post([](SimulatedFileManager& self) {
        if (self.focusObserver_) self.focusObserver_();
    });
}

// The pair must match exactly: a resize registered on window 10 says nothing about window 11. The
// subject is settled before posting, because another window may be last in the list by the time of
// delivery.
void SimulatedFileManager::windowNotification(Element element, const std::string& name) {
    if (!windowObserver_ || !windowRegistrations_.contains({element, name})) return;
    // A window's creation is registered on the application but names the new window.
    const Element subject = element == 0 && !windows_.empty() ? windows_.back().id : element;
    post([subject, name](SimulatedFileManager& self) {
        if (self.windowObserver_) self.windowObserver_(subject, name);
    });
}

}  // namespace quillmar::platform
