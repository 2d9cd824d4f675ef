// The colour profile a display is given lands where colour-managed clients read it, by the X
// ICC profile convention, on Xvfb; what is no profile file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "platform/display/SystemDisplays.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlibForTests.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::platform {
namespace {

// Runs the configuration under test beside a second, plain Xlib connection to the same server.
// What a test reads through `other` is therefore what the server really holds, not what the
// configuration remembers.
class XColorProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        configuration = makeSystemDisplayConfiguration({server.display(), "", "x11"});
        const auto ids = configuration->onlineDisplayIDs();
        ASSERT_TRUE(ids && !ids->empty()) << "this Xvfb lists no RandR output";
        display = ids->front();
        other = XOpenDisplay(server.display().c_str());
        ASSERT_NE(other, nullptr);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the connection may never
    // have been opened.
    void TearDown() override {
        if (other) XCloseDisplay(other);
    }

    std::string profileFile(const std::string& name, const std::string& bytes) {
        std::ofstream(temp.path() / name, std::ios::binary) << bytes;
        return (temp.path() / name).string();
    }
    // The root window's property as another client of the server reads it.
    std::optional<std::string> rootProperty(const char* name, Atom type) {
        // With only-if-exists set, asking for the name doesn't create it. An atom of 0 means no
        // client has ever used that name, so there can be no such property.
        const Atom atom = XInternAtom(other, name, testing::xlib::kTrue);
        if (atom == 0) return std::nullopt;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> value;
        // The length is counted in 32-bit units, so 1 << 20 asks for up to 4 MiB. Any type is
        // accepted here and compared afterwards, so a property of another type or of a format
        // other than 8 reads as nullopt.
        if (XGetWindowProperty(other, DefaultRootWindow(other), atom, 0, 1 << 20, testing::xlib::kFalse,
                               testing::xlib::kAnyPropertyType, &actual, &format, &count, &remaining,
                               &data) == testing::xlib::kSuccess &&
            data && actual == type && format == 8)
            value = std::string(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return value;
    }

    // The server's log lies in this folder, so the folder has to be declared before the server:
    // members are built in order and destroyed in reverse.
    testing::TempDir temp;
    testing::XvfbServer server{temp.path() / "xvfb.log"};
    std::unique_ptr<DisplayConfiguration> configuration;
    DisplayID display = 0;
    Display* other = nullptr;
};

TEST_F(XColorProfileTest, AProfileIsGivenToTheServerWhereColourManagedClientsReadIt) {
    EXPECT_EQ(configuration->colorProfileURL(display), std::nullopt);
    // The length is given because the text holds a NUL after four characters, where a plain
    // literal would end. The 22 bytes are the 21 written ones and the literal's own terminator, so
    // a copy that stops at a NUL fails the comparison below.
    const std::string bytes("acsp\0\x01\x02 profile bytes", 22);
    const std::string path = profileFile("studio display.icc", bytes);
    // The file name has a space, which the URL carries as %20. The configuration must decode it to
    // open the file and give back the encoded form.
    const std::string url = "file://" + temp.path().string() + "/studio%20display.icc";

    ASSERT_TRUE(configuration->setColorProfileURL(display, url));
    EXPECT_EQ(rootProperty("_ICC_PROFILE", XA_CARDINAL), bytes) << "the first monitor's profile, byte for byte";
    EXPECT_EQ(rootProperty("_ICC_PROFILE_IN_X_VERSION", XA_STRING), "0.4");
    EXPECT_EQ(configuration->colorProfileURL(display), url);
    // Read back from the server, not remembered: a new run names it too.
    auto nextRun = makeSystemDisplayConfiguration({server.display(), "", "x11"});
    EXPECT_EQ(nextRun->colorProfileURL(display), url);

    // Another client sets a profile of its own: this one is no longer claimed.
    const std::string theirs = "someone else's profile";
    XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, "_ICC_PROFILE", testing::xlib::kFalse),
                    XA_CARDINAL, 8, testing::xlib::kPropModeReplace,
                    reinterpret_cast<const unsigned char*>(theirs.data()), int(theirs.size()));
    // Xlib buffers requests. Without the round trip, the configuration could ask on its own
    // connection before the server has seen the change.
    XSync(other, testing::xlib::kFalse);
    EXPECT_EQ(configuration->colorProfileURL(display), std::nullopt);
}

TEST_F(XColorProfileTest, WhatIsNoProfileFileIsRefusedAndChangesNothing) {
    const std::string good = "file://" + profileFile("good.icc", "good profile");
    ASSERT_TRUE(configuration->setColorProfileURL(display, good));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so it
    // has to be refused without such a wait.
    ASSERT_EQ(::mkfifo((temp.path() / "pipe.icc").c_str(), 0600), 0);
    profileFile("empty.icc", "");
    // In order: a missing file, the FIFO, an empty file, a folder, a scheme other than file, and a
    // file URL without an absolute path. The property is read after each one, so a refusal that
    // first cleared or replaced the good profile would show.
    for (const std::string& url :
         {"file://" + (temp.path() / "missing.icc").string(), "file://" + (temp.path() / "pipe.icc").string(),
          "file://" + (temp.path() / "empty.icc").string(), "file://" + temp.path().string(),
          std::string("https://example.invalid/a.icc"), std::string("file://relative.icc")}) {
        EXPECT_FALSE(configuration->setColorProfileURL(display, url)) << url;
        EXPECT_EQ(rootProperty("_ICC_PROFILE", XA_CARDINAL), "good profile") << url;
    }
    EXPECT_EQ(configuration->colorProfileURL(display), good);
    // The file changes under it: the server still shows the old bytes, so the name is withdrawn.
    profileFile("good.icc", "edited profile");
    EXPECT_EQ(configuration->colorProfileURL(display), std::nullopt);
}

}  // namespace
}  // namespace quillmar::platform
