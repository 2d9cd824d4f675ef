// The real Quillmar program against the real daemon on the simulated Mac, driven through its
// keyboard as a user would: the power page shows the limit the daemon holds, a limit set on
// the page reaches the daemon, and the simulated battery is held at it. The program draws on
// Qt's VNC platform, whose keyboard the test types on over the RFB protocol.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kSpace = 0x0020;

// A port nobody listens on now, picked by the kernel.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

// The keyboard side of an RFB viewer: the handshake without a password, then key presses.
class RfbKeyboard {
public:
    ~RfbKeyboard() {
        if (socket_ >= 0) ::close(socket_);
    }

    bool connect(int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return close();
        std::string version(12, '\0');
        if (!read(version.data(), version.size()) || version.rfind("RFB ", 0) != 0) return close();
        if (!write(version.data(), version.size())) return close();
        const bool announcesTypes = version >= "RFB 003.007";
        if (announcesTypes) {
            std::uint8_t count = 0;
            if (!read(&count, 1) || count == 0) return close();
            std::string types(count, '\0');
            if (!read(types.data(), types.size())) return close();
            const std::uint8_t none = 1;
            if (!write(&none, 1)) return close();
        } else {
            std::uint32_t type = 0;
            if (!read(&type, 4) || ntohl(type) != 1) return close();
        }
        if (version >= "RFB 003.008") {
            std::uint32_t result = 1;
            if (!read(&result, 4) || result != 0) return close();
        }
        const std::uint8_t shared = 1;
        if (!write(&shared, 1)) return close();
        std::array<std::uint8_t, 24> init{};
        if (!read(init.data(), init.size())) return close();
        width_ = (init[0] << 8) | init[1];
        height_ = (init[2] << 8) | init[3];
        std::uint32_t nameLength = 0;
        std::memcpy(&nameLength, init.data() + 20, 4);
        std::string name(ntohl(nameLength), '\0');
        return read(name.data(), name.size()) || close();
    }

    bool press(std::uint32_t keysym) { return key(keysym, true) && key(keysym, false); }

    // Enough colours on the screen that the window's content, not an empty frame, is drawn.
    bool windowDrawn() {
        std::set<std::uint32_t> colours;
        if (!screen()) return false;
        for (std::size_t at = 0; at + 2 < pixels_.size(); at += 3 * 97)
            colours.insert(pixels_[at] << 16 | pixels_[at + 1] << 8 | pixels_[at + 2]);
        return colours.size() > 20;
    }

    // The whole screen as a binary PPM picture, for a failure's report.
    bool capture(const std::filesystem::path& file) {
        if (!screen()) return false;
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << width_ << " " << height_ << "\n255\n";
        out.write(reinterpret_cast<const char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()));
        return static_cast<bool>(out);
    }

private:
    // Reads the whole screen into `pixels_`, three bytes a pixel.
    bool screen() {
        // 32 bits a pixel, little-endian true colour, red at bit 16; raw encoding only.
        const std::array<std::uint8_t, 20> format{0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        const std::array<std::uint8_t, 8> encodings{2, 0, 0, 1, 0, 0, 0, 0};
        std::array<std::uint8_t, 10> request{3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        request[6] = static_cast<std::uint8_t>(width_ >> 8);
        request[7] = static_cast<std::uint8_t>(width_);
        request[8] = static_cast<std::uint8_t>(height_ >> 8);
        request[9] = static_cast<std::uint8_t>(height_);
        if (!write(format.data(), format.size()) || !write(encodings.data(), encodings.size()) ||
            !write(request.data(), request.size()))
            return false;
        std::array<std::uint8_t, 4> header{};
        if (!read(header.data(), header.size()) || header[0] != 0) return false;
        std::vector<std::uint8_t> screen(static_cast<std::size_t>(width_) * height_ * 3, 0);
        for (int rect = 0, count = (header[2] << 8) | header[3]; rect < count; ++rect) {
            std::array<std::uint8_t, 12> box{};
            if (!read(box.data(), box.size()) || box[8] || box[9] || box[10] || box[11]) return false;
            const int x = (box[0] << 8) | box[1], y = (box[2] << 8) | box[3];
            const int w = (box[4] << 8) | box[5], h = (box[6] << 8) | box[7];
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
            if (!read(pixels.data(), pixels.size())) return false;
            for (int row = 0; row < h; ++row) {
                for (int column = 0; column < w; ++column) {
                    const std::uint8_t* from = &pixels[(static_cast<std::size_t>(row) * w + column) * 4];
                    std::uint8_t* to = &screen[(static_cast<std::size_t>(y + row) * width_ + x + column) * 3];
                    to[0] = from[2];
                    to[1] = from[1];
                    to[2] = from[0];
                }
            }
        }
        pixels_ = std::move(screen);
        return true;
    }

    bool key(std::uint32_t keysym, bool down) {
        std::array<std::uint8_t, 8> message{4, static_cast<std::uint8_t>(down ? 1 : 0), 0, 0};
        const std::uint32_t symbol = htonl(keysym);
        std::memcpy(message.data() + 4, &symbol, 4);
        return write(message.data(), message.size());
    }
    bool read(void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t got = ::recv(socket_, bytes, size, 0);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool write(const void* from, std::size_t size) {
        return ::send(socket_, from, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool close() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        return false;
    }

    int socket_ = -1;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

class PowerPageEndToEnd : public SimulatedMacFixture {
protected:
    // Seats a user at the simulated Mac's console, as logging in does on a Mac: the console
    // entry is theirs and so is their home folder (root hands both to "nobody"). The limiter
    // runs the battery tool as that user through sudo, whose stand-in only drops the switch.
    void seatConsoleUser() {
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
        const passwd* account = ::getpwuid(user);
        ASSERT_TRUE(account && account->pw_name);
        const auto home = root() / "Users" / account->pw_name;
        std::filesystem::create_directories(root() / "dev");
        std::filesystem::create_directories(home);
        std::ofstream(root() / "dev/console") << "";
        ASSERT_EQ(::lchown((root() / "dev/console").c_str(), user, group), 0);
        ASSERT_EQ(::lchown(home.c_str(), user, group), 0);
        const auto sudo = root() / "usr/bin/sudo";
        // The app's battery helper probe ("sudo -n /usr/local/quillmar/smc ...") names the tool at
        // its Mac path, which lies below the host root here.
        std::ofstream(sudo) << "#!/bin/sh\n# sudo [-n] [-H] [-u USER] COMMAND...\n[ \"$1\" = \"-n\" ] && shift\n"
                               "[ \"$1\" = \"-H\" ] && shift\n[ \"$1\" = \"-u\" ] && shift 2\n"
                               "program=\"$1\"; shift\ncase \"$program\" in /usr/local/quillmar/*) program=\""
                            << root().string() << "$program\";; esac\nexec \"$program\" \"$@\"\n";
        ::chmod(sudo.c_str(), 0755);
    }

    Json policy() const { return request({{"cmd", "get_power_policy_state"}}); }
    std::int64_t daemonLimit() const { return policy().value("target_charge_limit", std::int64_t{-1}); }
    bool simulate(const Json& command) const {
        return platform::hwsimRequest(command, root() / "var/run/quillmar-hwsim.sock").has_value();
    }
};

TEST_F(PowerPageEndToEnd, ALimitSetOnThePageHoldsTheSimulatedBatteryAtIt) {
    seatConsoleUser();
    startNode();
    // The daemon holds 70 % before the app starts; the battery sits above both 70 and 80.
    const auto set = request({{"cmd", "set_battery_config"},
                              {"enabled", true},
                              {"limit", 70},
                              {"charge_protector", false},
                              {"drop", 5},
                              {"heat_prot", false},
                              {"max_temp", 38.0},
                              {"safety_drain", false},
                              {"safety_drain_target_mode", "charge_limit"}});
    ASSERT_EQ(set.value("status", ""), "ok") << set.dump();
    ASSERT_EQ(daemonLimit(), 70);
    ASSERT_TRUE(simulate({{"cmd", "set_battery_percent"}, {"percent", 86}}));
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}});

    const int port = freeLoopbackPort();
    auto app =
        startApp(productionApp(), "app", {}, {{"QT_QPA_PLATFORM", "vnc:size=1280x900:port=" + std::to_string(port)}});
    ASSERT_TRUE(eventually([&] { return appLeaseActive(); }, 60s)) << "the daemon never admitted the app";
    RfbKeyboard keyboard;
    ASSERT_TRUE(eventually([&] { return keyboard.connect(port); }, 30s)) << "no VNC server on " << port;

    // Keys reach the window once it is on the screen.
    ASSERT_TRUE(eventually([&] { return keyboard.windowDrawn(); }, 30s)) << "the window was never drawn";

    // The window opens with the first sidebar row focused; the power page is the third.
    ASSERT_TRUE(keyboard.press(kTab));
    ASSERT_TRUE(keyboard.press(kTab));
    ASSERT_TRUE(keyboard.press(kSpace));

    // The first control of the page that takes a Right is its charge limit slider: walk the
    // focus there. One step to the right of the 70 % the page read back is 80 %; had it shown
    // anything but the daemon's value, the daemon would now hold another limit.
    bool moved = false;
    for (int step = 0; step < 40 && !moved; ++step) {
        ASSERT_TRUE(keyboard.press(kTab));
        ASSERT_TRUE(keyboard.press(kRight));
        moved = eventually([&] { return daemonLimit() != 70; }, 1500ms);
    }
    if (!moved) keyboard.capture(build() / "screenshots/power-page-e2e-failure.ppm");
    ASSERT_TRUE(moved) << "no key on the power page changed the daemon's charge limit\n" << log("app");
    EXPECT_EQ(daemonLimit(), 80) << policy().dump();
    EXPECT_TRUE(policy().value("charge_limit_enabled", false));
    EXPECT_EQ(policy().value("max_battery_temp", 0.0), 38.0) << "the rest of the policy went with it";

    // Above the limit the simulated Mac stops charging, and stays at its charge.
    EXPECT_TRUE(eventually([&] {
        const auto status = simulator();
        return status && (*status)["battery"].value("charging_inhibited", false);
    })) << simulator()->dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
