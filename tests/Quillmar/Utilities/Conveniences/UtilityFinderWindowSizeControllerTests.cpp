/*
 * Runs the window size controller against a scripted file manager and an in-memory defaults store.
 * The fake keeps the callbacks it is handed, so a test plays the file manager: opening or resizing
 * a window changes the fake's state and then calls the stored callback at once. Results are read
 * in three places: the sizes of the fake's windows, the two stored defaults, and the failures
 * collected by the error handler. Window events reach the controller only after start has
 * installed an observer.
 */
#include <gtest/gtest.h>

#include <map>

#include "Quillmar/Utilities/Conveniences/UtilityFinderWindowSizeController.h"

namespace quillmar::utilities::conveniences {
namespace {

using SizeMemory = UtilityFinderWindowSizeController;
using FailureKind = UtilityFinderWindowSizeController::Failure::Kind;

struct ScriptedFinderWindow {
    std::string subrole = "AXStandardWindow";
    bool minimized = false, fullScreen = false, settable = true, setWorks = true;
    FinderWindowSize size{1000, 700};
};

// A file manager whose windows have a subrole, states and a size that a set may change.
struct FakeWindows final : FinderWindowAccessibility {
    using Window = ScriptedFinderWindow;
    bool trusted = true;
    // Without a value no file manager is running; start then succeeds with just the launch
    // observation in place.
    std::optional<int> pid = 42;
    std::map<Element, Window> all;
    std::optional<Element> focused;
    std::function<void(int)> launched;
    std::function<void()> terminated;
    std::function<void(Element, const std::string&)> notify;
    int alreadyRegisteredFor = 0;  // answer -25209 for this element
    int createResult = 0;
    int sets = 0;

    bool isTrusted() const override { return trusted; }
    std::optional<int> runningFinder() override { return pid; }
    int observeLaunches(std::function<void(int)> l, std::function<void()> t) override {
        launched = std::move(l);
        terminated = std::move(t);
        return 1;
    }
    void removeLaunchObserver(int) override {
        // Emptying the callbacks lets a test see from launched alone whether launches are still
        // observed.
        launched = nullptr;
        terminated = nullptr;
    }
    int createObserver(int, std::function<void(Element, const std::string&)> callback) override {
        // The callback is kept only on success, so a filled notify means that an observer is
        // installed.
        if (createResult == 0) notify = std::move(callback);
        return createResult;
    }
    void removeObserver() override { notify = nullptr; }
    int registerNotification(Element element, const std::string&) override {
        // The test against 0 keeps the default from matching an element numbered 0. With 3 set,
        // element 3 answers -25209 and element 2 answers 0.
        return static_cast<int>(element) == alreadyRegisteredFor && element != 0 ? -25209 : 0;
    }
    std::optional<std::vector<Element>> windows() override {
        std::vector<Element> list;
        for (const auto& [id, w] : all) list.push_back(id);
        return list;
    }
    std::optional<Element> focusedWindow() override { return focused; }
    // at() throws for an element that was never added, so a question about an unknown window fails
    // the test instead of inventing one.
    std::optional<std::string> subrole(Element e) override { return all.at(e).subrole; }
    std::optional<bool> minimized(Element e) override { return all.at(e).minimized; }
    std::optional<bool> fullScreen(Element e) override { return all.at(e).fullScreen; }
    std::optional<FinderWindowSize> size(Element e) override { return all.at(e).size; }
    int isSizeSettable(Element e, bool& settable) override {
        settable = all.at(e).settable;
        return 0;
    }
    int setSize(Element e, FinderWindowSize size) override {
        // Counted before setWorks is looked at. A set that does not take still counts and still
        // returns 0, so only reading the size back shows that nothing changed.
        ++sets;
        if (all.at(e).setWorks) all.at(e).size = size;
        return 0;
    }

    void open(Element e, Window w = {}) {
        // Stored before the notification goes out, because the controller asks about the window
        // from inside the callback.
        all[e] = w;
        if (notify) notify(e, "AXWindowCreated");
    }
    void resize(Element e, FinderWindowSize size) {
        all[e].size = size;
        if (notify) notify(e, "AXResized");
    }
};

class WindowSizeTest : public ::testing::Test {
protected:
    FinderWindowSize remembered() {
        // A missing key reads as 0, so nothing remembered compares as {0, 0}.
        return {defaults.value(SizeMemory::widthKey).value_or(0).get<double>(),
                defaults.value(SizeMemory::heightKey).value_or(0).get<double>()};
    }
    FakeWindows finder;
    platform::InMemoryDefaultsStore defaults;
    // Declared after the fake and the store, so both exist before it is built and outlive it.
    SizeMemory memory{finder, defaults};
    std::vector<FailureKind> failures;
    std::vector<int> codes;
    void SetUp() override {
        memory.onError = [this](const SizeMemory::Failure& f) {
            // Kind and code are pushed together, so the same index in both lists belongs to the
            // same failure.
            failures.push_back(f.kind());
            codes.push_back(f.accessibilityCode());
        };
    }
};

TEST_F(WindowSizeTest, ResizeDecisionsAndBounds) {
    // The differences are 0.5 and 1, which still count as the same size.
    EXPECT_FALSE(SizeMemory::needsResize({800.5, 601}, {800, 600}));
    EXPECT_TRUE(SizeMemory::needsResize({1000, 700}, {800, 600}));
    EXPECT_FALSE(SizeMemory::needsResize({1000, 700}, {300, 600}));  // a width of 300 is no size
    // A height of 239 is one below the smallest accepted here; 240 passes in the next check.
    EXPECT_FALSE(SizeMemory::isValid({800, 239}));
    EXPECT_TRUE(SizeMemory::isValid({16384, 240}));
}

TEST_F(WindowSizeTest, TheLastResizedWindowSizesTheNextOne) {
    finder.all[1] = {};
    finder.focused = 1;
    memory.start();
    EXPECT_EQ(remembered(), (FinderWindowSize{1000, 700}));  // nothing remembered: the focused one

    finder.resize(1, {800, 600});
    EXPECT_EQ(remembered(), (FinderWindowSize{800, 600}));
    // The window opens at 1000 by 700, so this causes the one set counted below.
    finder.open(2);
    EXPECT_EQ(finder.all[2].size, (FinderWindowSize{800, 600}));
    finder.open(3, {.size = {800.5, 601}});  // within a point: left alone
    EXPECT_EQ(finder.sets, 1);
    finder.open(4, {.minimized = true});
    finder.open(5, {.subrole = "AXDialog"});
    EXPECT_EQ(finder.all[4].size, (FinderWindowSize{1000, 700}));
    EXPECT_EQ(finder.sets, 1);
    finder.resize(4, {500, 500});  // minimised: not remembered
    EXPECT_EQ(remembered(), (FinderWindowSize{800, 600}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(WindowSizeTest, FailuresGoToTheHandlerAndChangeNothing) {
    defaults.setValue(SizeMemory::widthKey, 800.0);
    defaults.setValue(SizeMemory::heightKey, 600.0);
    memory.start();
    // The set reports success, but the size read back is still 1000 by 700 instead of 800 by 600.
    finder.open(1, {.setWorks = false});
    finder.open(2, {.settable = false});
    EXPECT_EQ(failures, (std::vector<FailureKind>{FailureKind::readbackMismatch, FailureKind::accessibility}));
    // The fake answered 0 to the settable question, so this code comes from the controller, which
    // turns "not settable" into an accessibility failure.
    EXPECT_EQ(codes.back(), -25205);
    EXPECT_EQ(remembered(), (FinderWindowSize{800, 600}));

    // An already registered notification is no failure.
    finder.alreadyRegisteredFor = 3;
    finder.open(3);
    EXPECT_EQ(failures.size(), 2u);
}

TEST_F(WindowSizeTest, StartingFollowsTheFileManagerAcrossRelaunches) {
    finder.trusted = false;
    EXPECT_THROW(memory.start(), SizeMemory::Failure);
    EXPECT_FALSE(memory.isRunning());

    finder.trusted = true;
    finder.createResult = -25200;
    EXPECT_THROW(memory.start(), SizeMemory::Failure);
    EXPECT_FALSE(memory.isRunning());
    // A start that throws must leave no launch observation behind, or a later launch would wake a
    // controller that is not running.
    EXPECT_FALSE(finder.launched);

    finder.createResult = 0;
    finder.pid.reset();
    memory.start();
    memory.start();  // a second start does nothing
    EXPECT_TRUE(memory.isRunning());
    EXPECT_FALSE(finder.notify);
    // The fake's pid is still empty, so the observer is created from the launch callback and not
    // from asking again.
    finder.launched(7);
    EXPECT_TRUE(finder.notify);
    finder.terminated();
    EXPECT_FALSE(finder.notify);
    memory.stop();
    EXPECT_FALSE(finder.launched);
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
