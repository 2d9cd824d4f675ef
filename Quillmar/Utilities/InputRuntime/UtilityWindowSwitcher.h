#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityLatestRequestGate.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowList.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "platform/core/DispatchQueue.h"
#include "platform/input/InputEvent.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// The size of the switcher's panel for a number of windows on a screen of a visible width, in
// points: tiles shrink to fit, down to a minimum, and then the row scrolls.
struct UtilityWindowSwitcherLayout {
    double itemWidth = 0;
    double panelWidth = 0;
    double panelHeight = 0;

    static UtilityWindowSwitcherLayout forScreen(double visibleWidth, std::size_t windowCount);
    bool operator==(const UtilityWindowSwitcherLayout&) const = default;
};

// A tile's caption: the application's name, or the window's title when two or more windows of
// the list belong to the same application.
std::string switcherHeader(const std::vector<UtilityWindowSnapshot>& windows, std::size_t index);

// What draws the switcher: a floating panel of window tiles. Main thread.
class UtilityWindowSwitcherPanel {
public:
    virtual ~UtilityWindowSwitcherPanel() = default;
    // `select` is a click on the tile at an index.
    virtual void show(const std::vector<UtilityWindowSnapshot>& windows, int selected,
                      std::function<void(int index)> select) = 0;
    virtual void select(int index) = 0;
    virtual void close() = 0;
};

// Command-Tab among individual windows: the first Tab with Command held opens a session and
// fetches the window list off the main thread; Tab and Shift-Tab move the selection; letting
// go of Command raises the selected window; Escape or any other key cancels. Every result that
// arrives after the user moved on is dropped (sessions and a request gate). Main thread, except
// the jobs on its own queue.
class UtilityWindowSwitcher {
public:
    static constexpr const char* queueLabel = "com.quillmar.window-switcher";

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& switcherQueue;
        UtilityWindowList& windows;
        std::function<bool()> enabled;  // the configuration's switch
        std::function<void(const UtilityInputRuntimeError&)> report;
        std::function<void()> beep;
    };

    explicit UtilityWindowSwitcher(Environment environment);

    // The view; none until the app hands one in (then nothing is drawn, the keys still work).
    void setPanel(UtilityWindowSwitcherPanel* panel) { panel_ = panel; }

    // True when the event is the switcher's and must be swallowed.
    bool handle(platform::InputEventType type, const platform::InputEvent& event);
    void show();
    void finish();
    void cancel();
    void forgetSuppressedKeys() { suppressedKeys_.clear(); }

    bool sessionOpen() const { return session_.has_value(); }
    bool loading() const { return loading_; }
    std::int64_t index() const { return index_; }
    bool panelVisible() const { return panelVisible_; }
    const std::vector<UtilityWindowSnapshot>& windows() const { return windows_; }
    const std::set<std::uint16_t>& suppressedKeys() const { return suppressedKeys_; }

private:
    bool commandTab(const platform::InputEvent& event);
    void listArrived(const shared::Uuid& session, std::vector<UtilityWindowSnapshot> windows,
                     std::exception_ptr failure);
    std::size_t reducedIndex() const;

    Environment environment_;
    UtilityWindowSwitcherPanel* panel_ = nullptr;
    std::shared_ptr<UtilityLatestRequestGate> gate_ = std::make_shared<UtilityLatestRequestGate>();
    std::optional<shared::Uuid> session_;
    bool loading_ = false;
    bool released_ = false;
    std::int64_t index_ = 0;
    std::vector<UtilityWindowSnapshot> windows_;
    std::set<std::uint16_t> suppressedKeys_;
    bool panelVisible_ = false;
    base::WeakAnchor<UtilityWindowSwitcher> anchor_{this};
};

}  // namespace quillmar::utilities::input
