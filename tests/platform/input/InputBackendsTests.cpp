/*
 * Checks what the factories hand out for two kinds of root. At "/" the event system, key mapping
 * and input sources must refuse or report nothing, while below a temporary folder they are
 * simulated and accept taps, remappings and selections. The boot session reader is tested on files
 * written below such a folder and once on the running kernel. Every test builds its own root and
 * backends, so they share no state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

TEST(KernelBootSession, ReadsTheKernelsIdentifierBelowTheRoot) {
    testing::TempDir root;
    KernelBootSession session{HostRoot(root.path())};
    EXPECT_EQ(session.currentBootSession(), "") << "no file: the system does not say";

    // The file ends in a newline, as the kernel's does, and the expected value has none, so the
    // reader must strip it.
    root.write("proc/sys/kernel/random/boot_id", "3f1c2a9e-5b7d-4e60-8a1f-2b3c4d5e6f70\n");
    EXPECT_EQ(session.currentBootSession(), "3f1c2a9e-5b7d-4e60-8a1f-2b3c4d5e6f70");

    // Unusable contents must look the same as a missing file. "12" followed by a newline shows
    // that a few valid digits are not enough to pass for an identifier.
    for (const char* junk : {"", "\n", "not an id\n", "12\n"}) {
        root.write("proc/sys/kernel/random/boot_id", junk);
        EXPECT_EQ(session.currentBootSession(), "") << junk;
    }

    // A link planted in place of the file is not followed.
    const auto file = root / "proc/sys/kernel/random/boot_id";
    std::filesystem::remove(file);
    // The target holds a well-formed identifier, so the empty answer below can come from the link
    // alone and not from bad contents.
    const auto elsewhere = root.write("elsewhere", "3f1c2a9e-5b7d-4e60-8a1f-2b3c4d5e6f70\n");
    std::filesystem::create_symlink(elsewhere, file);
    EXPECT_EQ(session.currentBootSession(), "");
}

TEST(KernelBootSession, TheRealKernelNamesThisBoot) {
    if (!std::filesystem::exists(KernelBootSession::path)) GTEST_SKIP() << "this kernel has no boot identifier file";
    KernelBootSession session{HostRoot("/")};
    // 32 hexadecimal digits and 4 hyphens make 36; a newline left on the end would give 37.
    EXPECT_EQ(session.currentBootSession().size(), 36u);
}

TEST(InputBackends, AtTheRealRootNothingIsSimulated) {
    auto backends = makeInputBackends(HostRoot("/"));
    EXPECT_TRUE(backends.events->isTrustedForInput()) << "there is no permission the user could grant";
    // The mask has every bit set, so the null tap cannot be blamed on an event type that was left
    // out.
    EXPECT_EQ(backends.events->createTap(~0ULL, [](auto, auto event, auto) { return event; }), nullptr);
    EXPECT_FALSE(backends.events->post(InputEvent{}));
    EXPECT_EQ(backends.events->frontmostApplication(), std::nullopt);
    EXPECT_TRUE(backends.keyMapping->serviceIDs().empty());
    EXPECT_THROW(backends.keyMapping->read(std::nullopt), HidKeyMappingError);
    EXPECT_THROW(backends.keyMapping->write(7, {}), HidKeyMappingError);
}

TEST(InputBackends, BelowAPrivateRootTheSessionIsSimulated) {
    testing::TempDir root;
    auto backends = makeInputBackends(HostRoot(root.path()));
    auto tap = backends.events->createTap(~0ULL, [](auto, auto event, auto) { return event; });
    EXPECT_NE(tap, nullptr);
    EXPECT_TRUE(backends.events->post(InputEvent{}));
}

// The demo's keyboard is listed from sysfs below its root; remapping it must reach a service
// the simulated key mapping knows, or every remapping fails as if a restore had.
TEST(InputBackends, BelowAPrivateRootTheListedKeyboardsCanBeRemapped) {
    testing::TempDir root;
    const std::string folder = "sys/class/input/input13/";
    root.write(folder + "name", "Compact Keyboard\n");
    root.write(folder + "id/bustype", "0003\n");
    root.write(folder + "capabilities/ev", "3\n");
    // The hexadecimal word has bits 16, 30 and 57 set, the codes of Q, A and the space bar, which
    // makes the device a keyboard.
    root.write(folder + "capabilities/key", "200000040010000\n");
    root.write(folder + "capabilities/rel", "0\n");
    auto backends = makeInputBackends(HostRoot(root.path()));
    // The service ID is the number in the folder name plus one: input13 becomes 14. The write
    // below must use that ID.
    EXPECT_EQ(backends.keyMapping->serviceIDs(), std::vector<std::uint64_t>{14});
    // The usage page is in the upper 32 bits and the usage in the lower: page 7 with 0x39 is Caps
    // Lock, and 0x6C is F17.
    const HidKeyMappingList capsLockToF17{
        {{hidKeyMappingSourceKey, 0x700000039}, {hidKeyMappingDestinationKey, 0x70000006C}}};
    backends.keyMapping->write(14, capsLockToF17);
    EXPECT_EQ(backends.keyMapping->read(14), capsLockToF17);
}

TEST(InputSourceSystems, AtTheRealRootNoSourceIsPretended) {
    auto sources = makeInputSourceSystem(HostRoot("/"));
    EXPECT_TRUE(sources->enabledSources().empty());
    EXPECT_EQ(sources->currentKeyboardSource(), std::nullopt);
    EXPECT_FALSE(sources->select("com.apple.keylayout.ABC"));
    EXPECT_EQ(sources->previousSourceShortcutEntry(), std::nullopt);
}

TEST(InputSourceSystems, BelowAPrivateRootEnglishAndKoreanAreSimulated) {
    testing::TempDir root;
    auto sources = makeInputSourceSystem(HostRoot(root.path()));
    EXPECT_EQ(sources->enabledSources().size(), 2u);
    EXPECT_EQ(sources->currentKeyboardSource(), "com.apple.keylayout.ABC");
    // The selection has to come first, since it is what makes the following disable be refused.
    EXPECT_TRUE(sources->select("com.apple.inputmethod.Korean.2SetKorean"));
    EXPECT_FALSE(sources->disable("com.apple.inputmethod.Korean.2SetKorean")) << "the selected source stays";
    EXPECT_TRUE(sources->previousSourceShortcutEntry().has_value());
}

}  // namespace
}  // namespace quillmar::platform
