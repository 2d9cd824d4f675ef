/*
 * Stands in for the system's event stream. An event is offered to the one installed tap if that is
 * enabled and its mask asks for the type; what the callback lets through is recorded as delivered.
 * Events the program posts are queued and dispatched once no callback is running, marked as coming
 * from this process. Tap and observer handles hold only weak references to the shared state, so a
 * handle and the system can be destroyed in either order.
 */
#include "platform/input/SimulatedInputEventSystem.h"

#include <map>

#include "platform/core/BlockingCall.h"
#include "platform/input/SimulatedHidKeyMapping.h"

namespace quillmar::platform {

// One counter numbers the observers of both maps. Since the numbers rise and the maps are ordered,
// handlers run in the order they were registered.
struct SimulatedInputEventSystem::State {
    struct Tap {
        std::uint64_t mask = 0;
        TapCallback callback;
        bool enabled = true;
    };
    std::optional<Tap> tap;
    std::uint64_t nextObserver = 0;
    std::map<std::uint64_t, std::function<void(const RunningApplication&)>> activationObservers;
    std::map<std::uint64_t, std::function<void()>> inputSourceObservers;
};

namespace {

// The handle owns the tap's place: destroying it empties the slot, and until then createTap
// refuses another. Once the system is gone, setEnabled does nothing and isEnabled answers false.
class SimulatedTap final : public InputEventTap {
public:
    explicit SimulatedTap(std::weak_ptr<SimulatedInputEventSystem::State> state) : state_(std::move(state)) {}
    ~SimulatedTap() override {
        if (auto state = state_.lock()) state->tap.reset();
    }
    void setEnabled(bool enabled) override {
        if (auto state = state_.lock(); state && state->tap) state->tap->enabled = enabled;
    }
    bool isEnabled() const override {
        auto state = state_.lock();
        return state && state->tap && state->tap->enabled;
    }

private:
    std::weak_ptr<SimulatedInputEventSystem::State> state_;
};

// One handle type serves both observer maps; the member pointer says which map its number is
// erased from on destruction.
template <class Map>
class SimulatedObservation final : public InputObservation {
public:
    SimulatedObservation(std::weak_ptr<SimulatedInputEventSystem::State> state,
                         Map SimulatedInputEventSystem::State::*map, std::uint64_t id)
        : state_(std::move(state)), map_(map), id_(id) {}
    ~SimulatedObservation() override {
        if (auto state = state_.lock()) ((*state).*map_).erase(id_);
    }

private:
    std::weak_ptr<SimulatedInputEventSystem::State> state_;
    Map SimulatedInputEventSystem::State::*map_;
    std::uint64_t id_;
};

// What a key of the keyboard page or the vendor pages becomes, for the keys the runtime knows.
struct KeyOfUsage {
    std::uint64_t usage;
    std::uint16_t keyCode;
    std::uint64_t modifierFlags;  // a modifier key reports flags changes instead of key events
};

// The usage page sits above the low 32 bits: 0x700000039 is usage 0x39 of page 7. The last two
// rows are different usages that give the same function key.
constexpr KeyOfUsage keysOfUsages[] = {
    {0x700000017, InputKeyCode::t, 0},
    {0x700000039, InputKeyCode::capsLock, 0x10000},
    {0x70000004A, InputKeyCode::home, 0},
    {0x70000004D, InputKeyCode::end, 0},
    {0x70000006C, InputKeyCode::f17, 0},
    {0x7000000E2, 58, InputEventFlags::option | 0x20},
    {0x7000000E3, InputKeyCode::leftCommand, InputEventFlags::command | InputEventFlags::leftCommandDevice},
    {0x7000000E6, 61, InputEventFlags::option | 0x40},
    {0x7000000E7, InputKeyCode::rightCommand, InputEventFlags::command | InputEventFlags::rightCommandDevice},
    {0xFF00000003, InputKeyCode::function, InputEventFlags::secondaryFn},
    {0xFF0100000003, InputKeyCode::function, InputEventFlags::secondaryFn},
};

}  // namespace

// The key mapping is borrowed and may be null, in which case usages pass unmapped; otherwise it
// must outlive the calls to pressHidKey.
SimulatedInputEventSystem::SimulatedInputEventSystem(const SimulatedHidKeyMapping* keyMapping)
    : keyMapping_(keyMapping), state_(std::make_shared<State>()) {}

SimulatedInputEventSystem::~SimulatedInputEventSystem() = default;

std::unique_ptr<InputEventTap> SimulatedInputEventSystem::createTap(std::uint64_t mask, TapCallback callback,
                                                                    InputGrabs grabs) {
    BlockingCall blocking{"input event tap"};
    // Counted refusals are used up one per attempt, even while a tap is installed or taps are
    // refused altogether.
    if (tapRefusals_ > 0) {
        --tapRefusals_;
        return nullptr;
    }
    if (tapRefused_ || state_->tap) return nullptr;
    state_->tap = State::Tap{mask, std::move(callback), true};
    ++tapsCreated_;
    auto tap = std::make_unique<SimulatedTap>(state_);
    tapGrabs_ = grabs.grabs;
    // Refused grabs are reported after the tap is in place, and a refusal does not undo it. The
    // set keeps reports to one per feature: three grabs for the same held feature make one call.
    std::set<std::string> refused;
    for (const auto& grab : grabs.grabs)
        if (grabsHeldElsewhere_.contains(grab.feature) && refused.insert(grab.feature).second && grabs.refused)
            grabs.refused(grab.feature);
    return tap;
}

bool SimulatedInputEventSystem::post(const InputEvent& event) {
    BlockingCall blocking{"input event post"};
    if (postingRefused_) return false;
    // Only a post of the chosen type uses up a counted refusal. A refused event is neither
    // recorded nor queued.
    if (postRefusals_ > 0 && event.type == refusedPostType_) {
        --postRefusals_;
        return false;
    }
    posted_.push_back(event);
    pendingPosted_.push_back(event);
    // Inside a callback the event just waits in the queue, and whoever started the dispatch drains
    // it afterwards. Dispatching it here would call the tap's callback from within itself.
    if (!dispatching_) drainPosted();
    return true;
}

std::unique_ptr<InputObservation> SimulatedInputEventSystem::observeApplicationActivation(
    std::function<void(const RunningApplication&)> handler) {
    BlockingCall blocking{"application activation watch"};
    const auto id = state_->nextObserver++;
    state_->activationObservers[id] = std::move(handler);
    return std::make_unique<SimulatedObservation<decltype(State::activationObservers)>>(
        state_, &State::activationObservers, id);
}

std::unique_ptr<InputObservation> SimulatedInputEventSystem::observeSelectedInputSourceChange(
    std::function<void()> handler) {
    BlockingCall blocking{"input source watch"};
    const auto id = state_->nextObserver++;
    state_->inputSourceObservers[id] = std::move(handler);
    return std::make_unique<SimulatedObservation<decltype(State::inputSourceObservers)>>(
        state_, &State::inputSourceObservers, id);
}

// Returns the event as the tap left it, or nothing if the tap dropped it. Draining comes second,
// so the injected event is recorded ahead of anything its callback posted.
std::optional<InputEvent> SimulatedInputEventSystem::inject(const InputEvent& event) {
    auto result = dispatch(event, InputEventOrigin::elsewhere);
    drainPosted();
    return result;
}

std::optional<InputEvent> SimulatedInputEventSystem::pressHidKey(std::uint64_t service, std::uint64_t usage,
                                                                 bool down) {
    // Remapping comes before the table lookup, so the key code and the kind of event follow the
    // destination usage, not the key pressed.
    const std::uint64_t mapped = keyMapping_ ? keyMapping_->translate(service, usage) : usage;
    for (const auto& key : keysOfUsages) {
        if (key.usage != mapped) continue;
        InputEvent event;
        event.keyCode = key.keyCode;
        // A modifier reports the same type for press and release, told apart by its flags. Right
        // Command going down carries its command flags, and going up carries 0; other modifiers
        // still held are not added.
        if (key.modifierFlags != 0) {
            event.type = InputEventType::flagsChanged;
            event.flags = down ? key.modifierFlags : 0;
        } else {
            event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
        }
        return inject(event);
    }
    return std::nullopt;  // a key these tests do not press
}

// Tells the callback directly instead of through dispatch(), because the tap is already off and
// the notice must arrive whatever the mask says. The callback's result is ignored and the notice
// is not recorded as delivered. If the callback enables the tap again, the events drained below
// pass through it.
void SimulatedInputEventSystem::disableTap(InputEventType reason) {
    if (!state_->tap) return;
    state_->tap->enabled = false;
    InputEvent notice;
    notice.type = reason;
    auto callback = state_->tap->callback;
    dispatching_ = true;
    callback(reason, notice, InputEventOrigin::elsewhere);
    dispatching_ = false;
    drainPosted();
}

void SimulatedInputEventSystem::activateApplication(RunningApplication application) {
    frontmost_ = application;
    // Works on a copy because a handler may drop its own observation or add another, which would
    // change the map during the loop. An observer removed partway is therefore still called in
    // this round.
    auto observers = state_->activationObservers;
    for (const auto& [id, handler] : observers) handler(application);
}

void SimulatedInputEventSystem::changeSelectedInputSource() {
    auto observers = state_->inputSourceObservers;
    for (const auto& [id, handler] : observers) handler();
}

bool SimulatedInputEventSystem::tapInstalled() const {
    return state_->tap.has_value();
}

bool SimulatedInputEventSystem::tapEnabled() const {
    return state_->tap && state_->tap->enabled;
}

std::uint64_t SimulatedInputEventSystem::tapMask() const {
    return state_->tap ? state_->tap->mask : 0;
}

std::size_t SimulatedInputEventSystem::activationObservers() const {
    return state_->activationObservers.size();
}

std::size_t SimulatedInputEventSystem::inputSourceObservers() const {
    return state_->inputSourceObservers.size();
}

// Empties the two records only; queued posts, counters and refusal settings stay.
void SimulatedInputEventSystem::clearRecords() {
    posted_.clear();
    delivered_.clear();
}

std::optional<InputEvent> SimulatedInputEventSystem::dispatch(const InputEvent& event, InputEventOrigin origin) {
    std::optional<InputEvent> passed = event;
    const auto type = static_cast<std::uint32_t>(event.type);
    // The test for 64 keeps the shift within the width of the mask. A type of 10 needs bit 1024
    // set; a type of 64 or more goes past the tap and is delivered unchanged, as happens with no
    // tap or a disabled one.
    if (state_->tap && state_->tap->enabled && type < 64 && (state_->tap->mask & (1ULL << type)) != 0) {
        // A copy, so that a callback that drops the tap does not pull the function from under itself.
        auto callback = state_->tap->callback;
        dispatching_ = true;
        passed = callback(event.type, event, origin);
        dispatching_ = false;
    }
    if (passed) delivered_.push_back(*passed);
    return passed;
}

void SimulatedInputEventSystem::drainPosted() {
    // A callback may post more while the queue is drained; those events join the end and the same
    // loop takes them in order. It ends only when the callback stops posting, so a callback that
    // answers its own events with new ones must use the origin to tell them apart.
    while (!pendingPosted_.empty()) {
        const InputEvent next = pendingPosted_.front();
        pendingPosted_.pop_front();
        dispatch(next, InputEventOrigin::thisProcess);
    }
}

}  // namespace quillmar::platform
