/*
 * Checks which windows are offered for switching, how they are named and ordered, and how one of
 * them is raised. Most tests fill a simulated window system, ask the list for snapshots and hand a
 * snapshot's id back to raise its window; a new listing replaces the ids of the one before.
 * Failures arrive as exceptions whose kind gives the reason. The last test also uses window
 * systems made for particular environments.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowList.h"
#include "platform/windows/SimulatedWindowSystem.h"
#include "platform/windows/WindowSystem.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::input {
namespace {

using Kind = UtilityInputRuntimeError::Kind;

// Turns a throw into a value that can be compared. If nothing is thrown, the returned kind is a
// filler: ADD_FAILURE has already failed the test, even for a caller that expects unsupported.
Kind failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const UtilityInputRuntimeError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "it succeeded";
    return Kind::unsupported;
}

std::vector<std::string> titles(const std::vector<UtilityWindowSnapshot>& windows) {
    std::vector<std::string> result;
    for (const auto& window : windows) result.push_back(window.applicationName + ": " + window.title);
    return result;
}

class WindowListTest : public ::testing::Test {
protected:
    platform::SimulatedWindowSystem windows;
    // Built from windows, so it must stay declared after it.
    UtilityWindowList list{windows};
};

TEST_F(WindowListTest, TheFocusedWindowComesFirstAndOnlyStandardWindowsOfRegularApplicationsAreListed) {
    windows.addApplication({1, "Editor", "org.example.editor", true, false, std::nullopt});
    windows.addApplication({2, "Panel", "org.example.panel", false, false, std::nullopt});
    windows.addApplication({3, std::nullopt, std::nullopt, true, false, std::nullopt});
    windows.addApplication({4, "Gone", "org.example.gone", true, true, std::nullopt});
    windows.addApplication({5, "Silent", "org.example.silent", true, false, std::nullopt});
    // Six windows go in and two come out. The dialog falls to its role, Clock and Closed to the
    // flags of their applications, and Hung to the silenced application, which must not make the
    // whole listing fail.
    windows.addWindow(1, "  draft.txt \n");
    windows.addWindow(1, "Save changes?", "dialog");
    windows.addWindow(2, "Clock");
    const auto focused = windows.addWindow(3, "Frontmost");
    windows.addWindow(4, "Closed");
    windows.addWindow(5, "Hung");
    windows.silence(5);
    windows.setFrontmost(3);
    windows.setFocusedWindow(3, focused);
    windows.setFocusedWindow(1, std::nullopt);

    const auto listed = list.availableWindows();
    // Application 3 leads although application 1 was added first, because it is frontmost and has
    // the focused window. Its missing name becomes Application, and the other title is trimmed.
    EXPECT_EQ(titles(listed), (std::vector<std::string>{"Application: Frontmost", "Editor: draft.txt"}));
    EXPECT_TRUE(listed[0].isFocused);
    EXPECT_FALSE(listed[1].isFocused);
    EXPECT_EQ(listed[1].bundleIdentifier, "org.example.editor");
    EXPECT_NE(listed[0].id, listed[1].id);
}

TEST_F(WindowListTest, UntitledAndCodexWindowsAreNamedByPosition) {
    windows.addApplication({1, "Editor", "org.example.editor", true, false, std::nullopt});
    windows.addApplication({2, "Some name", "com.openai.codex", true, false, std::nullopt});
    windows.addApplication({3, "Other", "com.openai.codex", true, false, std::nullopt});
    windows.addWindow(1, std::nullopt);
    windows.addWindow(1, " ");
    // Applications 2 and 3 share a bundle identifier that overrides both their names and these
    // titles. Numbers are given per application: 2 has two windows and gets 1 and 2, while 3 has
    // one and gets no number.
    windows.addWindow(2, "ChatGPT");
    windows.addWindow(2, "ChatGPT");
    windows.addWindow(3, "ChatGPT");
    EXPECT_EQ(titles(list.availableWindows()),
              (std::vector<std::string>{"Editor: 제목 없는 창 1", "Editor: 제목 없는 창 2", "Codex: Codex 창 1",
                                        "Codex: Codex 창 2", "Codex: Codex"}));
}

TEST_F(WindowListTest, RaisingUnminimisesAndActivatesAndOldIdsAreUnknown) {
    windows.addApplication({1, "Editor", "org.example.editor", true, false, std::nullopt});
    const auto hidden = windows.addWindow(1, "Hidden", "normal", true);
    const auto first = list.availableWindows();
    const auto second = list.availableWindows();
    // Both listings describe the same window, but the second gave it a new id, so the first id no
    // longer resolves.
    EXPECT_EQ(failure([&] { list.raiseWindow(first[0].id); }), Kind::windowNotFound);

    list.raiseWindow(second[0].id, [] { return false; });
    EXPECT_TRUE(windows.activations().empty()) << "a stale request does nothing and succeeds";
    EXPECT_TRUE(windows.minimized(hidden));

    list.raiseWindow(second[0].id);
    EXPECT_FALSE(windows.minimized(hidden));
    EXPECT_EQ(windows.activations(), std::vector<std::uint64_t>{hidden});

    windows.refuseActivating(hidden);
    EXPECT_EQ(failure([&] { list.raiseWindow(second[0].id); }), Kind::accessibilityOperationFailed);
    // The id still belongs to the latest listing, but a window that has closed since gives the
    // same kind as an unknown id.
    windows.closeWindow(hidden);
    EXPECT_EQ(failure([&] { list.raiseWindow(second[0].id); }), Kind::windowNotFound);
    list.forgetWindows();
    EXPECT_EQ(failure([&] { list.raiseWindow(second[0].id); }), Kind::windowNotFound);
}

TEST_F(WindowListTest, WithoutTrustOrAWindowManagerNothingIsListedAndTheReasonIsGiven) {
    windows.setTrusted(false);
    EXPECT_EQ(failure([&] { list.availableWindows(); }), Kind::accessibilityPermissionRequired);
    // The id is made up, yet the permission error wins over windowNotFound, so trust is checked
    // before the id is looked up.
    EXPECT_EQ(failure([&] { list.raiseWindow(shared::Uuid::random()); }), Kind::accessibilityPermissionRequired);

    const auto wayland = platform::makeWindowSystem(platform::HostRoot("/"), {std::nullopt, "wayland", "wayland-0"});
    UtilityWindowList onWayland{*wayland};
    try {
        onWayland.availableWindows();
        ADD_FAILURE() << "listed on Wayland";
    } catch (const UtilityInputRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::unsupported);
        EXPECT_NE(std::string(error.what()).find("Wayland"), std::string::npos) << error.what();
    }
    const auto noDisplay = platform::makeWindowSystem(platform::HostRoot("/"), {});
    EXPECT_TRUE(noDisplay->unavailableReason().has_value());

    quillmar::testing::TempDir root;
    // The environment is as empty as for noDisplay; the different root is what yields a system
    // with sample windows.
    const auto demo = platform::makeWindowSystem(platform::HostRoot(root.path()), {});
    UtilityWindowList demoList{*demo};
    EXPECT_EQ(titles(demoList.availableWindows()).front(), "Text Editor: Notes.txt");
}

}  // namespace
}  // namespace quillmar::utilities::input
