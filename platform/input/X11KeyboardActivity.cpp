/*
 * Joins the wrapped manager's device list with events from the X server. The manager is opened for
 * changes alone, without input; a key event comes from the X side instead, goes through the
 * resolver to get a handle, and reaches the caller as a press and a release. Both observations
 * carry the callbacks of the current open(), which is why open() begins with close() and close()
 * drops them before the manager closes.
 */
#include "platform/input/X11KeyboardActivity.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmar::platform {

namespace {

// The number in "<prefix><digits>", nothing for any other name.
std::optional<std::uint64_t> numbered(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    std::uint64_t number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [stop, failed] = std::from_chars(first, last, number);
    // Overflow and trailing characters both count as no number: "event12" gives 12, while
    // "event12x" stops early and gives nothing.
    if (failed != std::errc() || stop != last) return std::nullopt;
    return number;
}

// A keyboard's key: what the activity tracker counts, not which key was typed.
constexpr std::uint32_t keyboardPage = 7;
constexpr std::uint32_t standInKey = 4;
constexpr std::uint32_t standInCookie = 1;

}  // namespace

X11KeyboardActivity::X11KeyboardActivity(std::unique_ptr<HidDeviceManager> devices,
                                         std::unique_ptr<X11InputEventSystem> x11, Resolver resolve)
    : devices_(std::move(devices)), x11_(std::move(x11)), resolve_(std::move(resolve)) {}

X11KeyboardActivity::~X11KeyboardActivity() {
    close();
}

X11KeyboardActivity::Resolver X11KeyboardActivity::sysfsResolver(const HostRoot& root) {
    return [folder = root.resolve("/sys/class/input")](
               const X11InputEventSystem::TypedOn& typed) -> std::optional<std::uint64_t> {
        constexpr std::string_view devices = "/dev/input/";
        const std::string_view node = typed.deviceNode;
        if (!node.starts_with(devices)) return std::nullopt;
        const std::string_view event = node.substr(devices.size());
        if (!numbered(event, "event")) return std::nullopt;
        std::error_code error;
        // Following the link leads to the input device's own folder: event5 may resolve to a path
        // ending in input9, which gives handle 10. A node that is gone by now names nothing.
        const auto device = std::filesystem::canonical(folder / std::string(event) / "device", error);
        if (error) return std::nullopt;
        const auto number = numbered(device.filename().string(), "input");
        if (!number) return std::nullopt;
        return *number + 1;  // the sysfs inventory's handle of input<N>
    };
}

int X11KeyboardActivity::open(Callbacks callbacks, bool withInput) {
    close();
    const int result = devices_->open(Callbacks{.devicesChanged = callbacks.devicesChanged, .input = {}}, false);
    if (result != 0) return result;
    // Beside the kernel's device events, the X server's: a keyboard it adds or drops.
    if (callbacks.devicesChanged) hierarchy_ = x11_->observeDevicesChanged(callbacks.devicesChanged);
    // Input is optional: without it the open still succeeds and only device changes are told.
    if (!withInput || !callbacks.input) return 0;
    typing_ = x11_->observeTyping(
        [resolve = resolve_, input = std::move(callbacks.input)](const X11InputEventSystem::TypedOn& typed) {
            // A key whose device has no handle in the inventory is dropped, not reported under a
            // made-up one.
            const auto handle = resolve(typed);
            if (!handle) return;
            input(HidInputValue{*handle, keyboardPage, standInKey, standInCookie, 1});
            input(HidInputValue{*handle, keyboardPage, standInKey, standInCookie, 0});
        });
    return 0;
}

void X11KeyboardActivity::close() {
    typing_.reset();
    hierarchy_.reset();
    devices_->close();
}

}  // namespace quillmar::platform
