/*
 * Starts Xorg with the dummy driver on a configuration written to the object's own folder, and
 * learns over a pipe which display it took. The constructor goes through its steps in order:
 * program and driver present, files written, server started, number read, socket answering. The
 * first step that fails leaves its reason in skipReason_ and display_ empty, so a non-empty
 * display() means that a connection to the server has succeeded.
 */
#include "tests/support/XorgDummyServer.h"
#include "tests/support/Eventually.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace quillmar::testing {
namespace {

// Three modes of one monitor, so a test can move between them; the screen may grow to the
// largest.
constexpr const char* configuration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "640x480" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768" "800x600" "640x480"
    Virtual 2048 2048
  EndSubSection
EndSection
)";

// Returns at most the last 600 bytes, enough for the closing errors; a file that cannot be opened
// gives an empty string.
std::string tail(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// Only tests that something accepts connections on the display's Unix socket, "/tmp/.X11-unix/X3"
// for number "3"; no X handshake takes place.
bool answers(const std::string& number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The address was zeroed and the copy stops one byte short of the array, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

XorgDummyServer::XorgDummyServer() {
    if (::access(kProgram, X_OK) != 0) {
        skipReason_ = std::string(kProgram) + " is not installed (xserver-xorg-core)";
        return;
    }
    if (::access(kDriver, R_OK) != 0) {
        skipReason_ = std::string(kDriver) + " is not installed (xserver-xorg-video-dummy)";
        return;
    }
    const auto config = folder_.path() / "xorg.conf";
    std::ofstream(config) << configuration;
    std::filesystem::create_directories(folder_.path() / "xorg.conf.d");

    // Made without close-on-exec, because Xorg must inherit the write end that -displayfd names.
    // The copy held here is closed after the start; otherwise the read end would never report a
    // hang-up when Xorg exits early.
    int pipe[2];
    if (::pipe(pipe) != 0) {
        skipReason_ = "no pipe for the display number";
        return;
    }
    server_ = std::make_unique<ChildProcess>(
        kProgram,
        std::vector<std::string>{"-displayfd", std::to_string(pipe[1]), "-config", config.string(), "-configdir",
                                 (folder_.path() / "xorg.conf.d").string(), "-logfile", log().string(), "-noreset",
                                 "-nolisten", "tcp", "-keeptty", "-novtswitch", "-sharevts"},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, folder_.path() / "Xorg.out");
    ::close(pipe[1]);

    // Xorg writes the display number once it is ready, or closes the pipe when it gives up.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd waiting{pipe[0], POLLIN, 0};
    char c = 0;
    // Each poll waits at most a second, so the deadline is still checked while Xorg stays silent.
    while (std::chrono::steady_clock::now() < deadline && ::poll(&waiting, 1, 1000) >= 0) {
        // A poll that timed out has no bits set and goes round again. A hang-up must pass through
        // to the read, which then returns 0 and ends the loop.
        if (!(waiting.revents & (POLLIN | POLLHUP))) continue;
        // For "12\n" the digits 1 and 2 are collected and the newline ends the loop.
        if (::read(pipe[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(pipe[0]);
    if (number.empty() || !eventually([&] { return answers(number); }, std::chrono::seconds(30))) {
        // Both ends of output are needed: Xorg.out holds what the process printed, the log what
        // the server recorded.
        skipReason_ = "Xorg with the dummy driver did not start: " + tail(folder_.path() / "Xorg.out") + tail(log());
        server_.reset();
        return;
    }
    display_ = ":" + number;
}

}  // namespace quillmar::testing
