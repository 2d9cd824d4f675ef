/*
 * Lists and steers the windows of an X display through the properties and messages that EWMH and
 * ICCCM define between clients and the window manager. The queries and requests all lock the one
 * connection and test that it works before they talk to the server. Whatever concerns the window
 * list is read anew on each call, so only atoms are kept between calls. Windows are grouped into
 * applications by process number or, where they name none, by a negative key made from their
 * class. A broken connection shows as an empty, absent or false result.
 */
#include "platform/windows/EwmhWindowSystem.h"

#include <unistd.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace quillmar::platform {

namespace {

// Serves both ways: as the state to ask for in WM_CHANGE_STATE and as the value to look for in
// WM_STATE.
constexpr std::uint32_t iconicState = 3;
constexpr std::uint32_t pagerSource = 2;  // the request comes from a pager or task switcher

// Owns a reply that XCB allocated with malloc and frees it at the end of the scope; null, which
// XCB returns on failure, is allowed. It must not be copied, as both copies would free the same
// reply.
template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

constexpr std::uint32_t iconSide = 128;

// PNG stores its numbers with the highest byte first: 128 is appended as 00 00 00 80.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends one PNG chunk. The length counts the data alone, while the checksum covers type and
// data, hence the start mark after the length. The type array has room for the terminating zero of
// a literal such as "IHDR", but only its four letters are copied.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian(out,
                    static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The largest icon of a _NET_WM_ICON value (width, height, then ARGB pixels, repeated), drawn
// into a 128-pixel square and encoded as PNG; nothing when there is no usable icon.
std::optional<std::vector<std::uint8_t>> iconPng(const std::vector<std::uint32_t>& value) {
    std::size_t best = value.size();
    std::uint64_t bestArea = 0;
    for (std::size_t at = 0; at + 2 <= value.size();) {
        const std::uint64_t width = value[at];
        const std::uint64_t height = value[at + 1];
        const std::uint64_t area = width * height;
        // The product is taken in 64 bits, so two 32-bit sizes cannot overflow it. A zero size or
        // more pixels than are left ends the walk, since the next icon's place can no longer be
        // known; icons found before that still count.
        if (width == 0 || height == 0 || area > value.size() - at - 2) break;
        if (area > bestArea) {
            best = at;
            bestArea = area;
        }
        // Steps over the two sizes and the pixels: a 16 by 16 icon takes 2 + 256 items, so the
        // next one starts 258 further on.
        at += 2 + static_cast<std::size_t>(area);
    }
    if (bestArea == 0) return std::nullopt;
    const std::uint32_t width = value[best];
    const std::uint32_t height = value[best + 1];
    const std::uint32_t* pixels = value.data() + best + 2;

    std::vector<std::uint8_t> raw;
    // Each row is one filter byte and four bytes per pixel, so 128 * 513 = 65664 bytes in all.
    raw.reserve(iconSide * (iconSide * 4 + 1));
    for (std::uint32_t y = 0; y < iconSide; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < iconSide; ++x) {
            // Picks the nearest source pixel, scaling each axis by itself, so an icon that is not
            // square is stretched. For a 64-pixel width, x = 127 reads column 127 * 64 / 128 = 63,
            // the last one. The products fit in 32 bits because property() reads at most 1 << 20
            // items.
            const std::uint32_t argb = pixels[(y * height / iconSide) * width + (x * width / iconSide)];
            // PNG wants red, green, blue, alpha, while the source keeps alpha in the top byte, so
            // alpha is written last.
            raw.push_back(static_cast<std::uint8_t>(argb >> 16));
            raw.push_back(static_cast<std::uint8_t>(argb >> 8));
            raw.push_back(static_cast<std::uint8_t>(argb));
            raw.push_back(static_cast<std::uint8_t>(argb >> 24));
        }
    }
    // compress takes this variable as the room available and sets it to the bytes used, which is
    // why the buffer is cut down afterwards.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> compressed(compressedSize);
    if (compress(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return std::nullopt;
    compressed.resize(compressedSize);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    appendBigEndian(header, iconSide);
    appendBigEndian(header, iconSide);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per sample, RGBA
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

// What one pass over the client list found out about a window. The application key is the process
// number when the window names one and a negative number otherwise; an empty instance or class
// name is stored as absent.
struct Client {
    xcb_window_t window;
    std::int64_t application;
    std::optional<std::string> instance;
    std::optional<std::string> className;
    std::string type;
    std::vector<xcb_atom_t> state;
    bool remote = false;  // its WM_CLIENT_MACHINE names another host
};

// Whether a WM_CLIENT_MACHINE value names this host, by its full or its short name.
bool namesThisHost(const std::string& machine) {
    char buffer[256] = {};
    // One byte of the zeroed buffer is held back, so even a cut-off name stays terminated. If the
    // host name cannot be read, the answer is false and the window counts as remote.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
    const std::string host(buffer);
    const auto shortName = [](const std::string& name) { return name.substr(0, name.find('.')); };
    // Short names are compared up to the first dot, so "desk.lan" matches a host called "desk" and
    // also one called "desk.home".
    return machine == host || shortName(machine) == shortName(host) || machine == "localhost";
}

}  // namespace

// The X connection with its root window and known atoms. Its methods do not lock: the caller must
// already hold the mutex, and since that is not recursive, they must not take it themselves.
struct EwmhWindowSystem::Connection {
    std::mutex mutex;
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    std::map<std::string, xcb_atom_t> atoms;

    explicit Connection(const std::string& display) {
        int screenNumber = 0;
        xcb = xcb_connect(display.c_str(), &screenNumber);
        // xcb_connect returns an object even when it fails, so the error has to be asked for. The
        // root then stays 0, which makes ok() false, and the destructor still releases the object.
        if (xcb_connection_has_error(xcb)) return;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
        // Steps to the screen the display string names: ":0.1" sets the number to 1 and so moves
        // one screen on.
        for (int index = 0; index < screenNumber && screens.rem > 0; ++index) xcb_screen_next(&screens);
        if (screens.rem > 0) root = screens.data->root;
    }
    ~Connection() {
        if (xcb) xcb_disconnect(xcb);
    }

    bool ok() const { return xcb && !xcb_connection_has_error(xcb) && root != 0; }

    // The first use of a name costs a round trip to the server, later ones only a map lookup. A
    // failed request is remembered too, as XCB_ATOM_NONE.
    xcb_atom_t atom(const std::string& name) {
        if (const auto known = atoms.find(name); known != atoms.end()) return known->second;
        Freed reply{xcb_intern_atom_reply(
            xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)};
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        atoms[name] = value;
        return value;
    }

    // The property's items of `size` bytes each; nothing when it is absent.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        // The length is in 32-bit units, so up to 4 MiB are read. If the property exists with
        // another type than the one asked for, the server sends its real type and no data, which
        // gives an empty string here rather than nothing.
        Freed reply{xcb_get_property_reply(xcb, xcb_get_property(xcb, 0, window, name, type, 0, 1 << 20), nullptr)};
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        const auto length = xcb_get_property_value_length(reply.reply);
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.reply)),
                           static_cast<std::size_t>(length));
    }

    // Reads a property of 32-bit items. An absent property and one of another type both give an
    // empty list, and leftover bytes short of a full item are dropped.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        std::vector<std::uint32_t> values;
        if (const auto raw = property(window, name, type)) {
            values.resize(raw->size() / 4);
            std::memcpy(values.data(), raw->data(), values.size() * 4);
        }
        return values;
    }

    // The client list only has to exist, not to hold anything, so a desktop without open windows
    // still counts as managed.
    bool managed() {
        return !cardinals(root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty() &&
               property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW).has_value();
    }

    std::optional<xcb_window_t> activeWindow() {
        const auto active = cardinals(root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (active.empty() || active[0] == 0) return std::nullopt;
        return active[0];
    }

    std::string typeOf(xcb_window_t window) {
        const auto types = cardinals(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        if (types.empty()) {
            // A window without a type that is transient for another one is taken as a dialog, the
            // fallback EWMH describes.
            const bool transient = !cardinals(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty();
            return transient ? "dialog" : "normal";
        }
        static const std::vector<std::pair<const char*, const char*>> known{
            {"_NET_WM_WINDOW_TYPE_NORMAL", "normal"},   {"_NET_WM_WINDOW_TYPE_DIALOG", "dialog"},
            {"_NET_WM_WINDOW_TYPE_UTILITY", "utility"}, {"_NET_WM_WINDOW_TYPE_TOOLBAR", "toolbar"},
            {"_NET_WM_WINDOW_TYPE_SPLASH", "splash"},   {"_NET_WM_WINDOW_TYPE_MENU", "menu"},
            {"_NET_WM_WINDOW_TYPE_DOCK", "dock"},       {"_NET_WM_WINDOW_TYPE_DESKTOP", "desktop"}};
        // The first type the window names that we know, as the protocol asks.
        for (const auto type : types)
            for (const auto& [name, kind] : known)
                if (atom(name) == type) return kind;
        return "other";
    }

    // Builds the snapshot that the public methods search. It takes several round trips per window,
    // and a window that closes meanwhile just yields absent properties instead of failing the
    // whole list.
    std::vector<Client> clients() {
        std::vector<Client> result;
        for (const auto window : cardinals(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
            Client client{window,         0,
                          std::nullopt,   std::nullopt,
                          typeOf(window), cardinals(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)};
            if (const auto wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
                // WM_CLASS holds two strings, each ended by a zero byte: "xterm\0XTerm\0" gives
                // the instance "xterm" and the class "XTerm". Without a zero byte the whole value
                // is the instance and the class stays absent.
                const auto split = wmClass->find('\0');
                client.instance = wmClass->substr(0, split);
                if (split != std::string::npos) {
                    const auto rest = wmClass->substr(split + 1);
                    client.className = rest.substr(0, rest.find('\0'));
                }
                if (client.instance->empty()) client.instance.reset();
                if (client.className && client.className->empty()) client.className.reset();
            }
            if (auto machine = property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING)) {
                machine->erase(std::find(machine->begin(), machine->end(), '\0'), machine->end());
                client.remote = !machine->empty() && !namesThisHost(*machine);
            }
            const auto pid = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
            // Windows that do not name their process are grouped by their class.
            client.application =
                !pid.empty() && pid[0] > 0
                    ? static_cast<std::int64_t>(pid[0])
                    : -static_cast<std::int64_t>(std::hash<std::string>{}(client.className.value_or("")) & 0x7fffffff) -
                          1;
            result.push_back(std::move(client));
        }
        return result;
    }

    bool hasState(const Client& client, const char* name) {
        const auto wanted = atom(name);
        return std::find(client.state.begin(), client.state.end(), wanted) != client.state.end();
    }

    // Prefers the UTF-8 title of EWMH; the older WM_NAME is accepted in any encoding, and its
    // bytes are returned unconverted.
    std::optional<std::string> title(xcb_window_t window) {
        if (auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) return name;
        return property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    }

    // Sends a request to the window manager, which receives it because it selects the substructure
    // events on the root window. True means the server took the event, not that the window manager
    // acted on it.
    bool sendToRoot(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        std::memcpy(message.data.data32, data.data(), sizeof(message.data.data32));
        auto* error = xcb_request_check(
            xcb, xcb_send_event_checked(xcb, 0, root,
                                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                        reinterpret_cast<const char*>(&message)));
        std::free(error);
        return error == nullptr;
    }
};

EwmhWindowSystem::EwmhWindowSystem(const std::string& display) : connection_(std::make_unique<Connection>(display)) {}

EwmhWindowSystem::~EwmhWindowSystem() = default;

std::optional<std::string> EwmhWindowSystem::unavailableReason() {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return "The X display could not be reached, so windows cannot be listed.";
    if (!connection_->managed())
        return "No window manager publishes the window list (EWMH), so windows cannot be listed.";
    return std::nullopt;
}

std::vector<WindowApplication> EwmhWindowSystem::runningApplications() {
    std::lock_guard lock(connection_->mutex);
    std::vector<WindowApplication> applications;
    if (!connection_->ok()) return applications;
    for (const auto& client : connection_->clients()) {
        // Only ordinary, dialog and utility windows that do not ask to stay off the taskbar make
        // an application regular; docks, menus and the like do not.
        const bool works = (client.type == "normal" || client.type == "dialog" || client.type == "utility") &&
                           !connection_->hasState(client, "_NET_WM_STATE_SKIP_TASKBAR");
        auto known = std::find_if(applications.begin(), applications.end(),
                                  [&](const WindowApplication& app) { return app.key == client.application; });
        if (known == applications.end()) {
            applications.push_back(
                WindowApplication{client.application, client.className, client.instance, works, false, std::nullopt});
            // push_back may move the elements, so the iterator has to be taken again before it is
            // used below.
            known = applications.end() - 1;
        }
        // One regular window is enough for the whole application. The icon comes from the first
        // window with a usable one, and the names from the first window listed.
        known->regular = known->regular || works;
        if (!known->iconPng)
            known->iconPng =
                iconPng(connection_->cardinals(client.window, connection_->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL));
    }
    return applications;
}

std::optional<std::int64_t> EwmhWindowSystem::processOf(std::int64_t application) {
    // Windows without a process number are grouped under a negative key.
    if (application <= 0) return std::nullopt;
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return std::nullopt;
    bool found = false;
    for (const auto& client : connection_->clients()) {
        if (client.application != application) continue;
        // The process number of a remote window belongs to another machine, so a single such
        // window under this key withdraws the answer rather than point to an unrelated local
        // process.
        if (client.remote) return std::nullopt;
        found = true;
    }
    if (!found) return std::nullopt;
    return application;
}

std::optional<std::int64_t> EwmhWindowSystem::frontmostApplication() {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return std::nullopt;
    const auto active = connection_->activeWindow();
    if (!active) return std::nullopt;
    for (const auto& client : connection_->clients())
        if (client.window == *active) return client.application;
    return std::nullopt;
}

// An absent result means the display cannot be reached; an application without windows gives an
// empty list.
std::optional<std::vector<WindowFacts>> EwmhWindowSystem::windows(std::int64_t application) {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return std::nullopt;
    std::vector<WindowFacts> result;
    for (const auto& client : connection_->clients()) {
        if (client.application != application) continue;
        // Either sign of being minimized is enough. The lambda runs only when the first test
        // fails, which saves a request; WM_STATE is stored with its own atom as the type, hence
        // the same name twice.
        const bool minimized = connection_->hasState(client, "_NET_WM_STATE_HIDDEN") || [&] {
            const auto state =
                connection_->cardinals(client.window, connection_->atom("WM_STATE"), connection_->atom("WM_STATE"));
            return !state.empty() && state[0] == iconicState;
        }();
        result.push_back(
            WindowFacts{client.window, "window", client.type, connection_->title(client.window), minimized});
    }
    return result;
}

// The active window counts only if it belongs to the given application; otherwise the result is
// absent, even though some other window has the focus.
std::optional<std::uint64_t> EwmhWindowSystem::focusedWindow(std::int64_t application) {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return std::nullopt;
    const auto active = connection_->activeWindow();
    if (!active) return std::nullopt;
    for (const auto& client : connection_->clients())
        if (client.window == *active && client.application == application) return client.window;
    return std::nullopt;
}

std::optional<std::int64_t> EwmhWindowSystem::applicationOf(std::uint64_t window) {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return std::nullopt;
    for (const auto& client : connection_->clients())
        if (client.window == window) return client.application;
    return std::nullopt;
}

bool EwmhWindowSystem::setMinimized(std::uint64_t window, bool minimized) {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return false;
    const auto handle = static_cast<xcb_window_t>(window);
    // The two directions differ: minimizing is a message to the window manager, while restoring
    // maps the window directly.
    if (minimized)
        return connection_->sendToRoot(handle, connection_->atom("WM_CHANGE_STATE"), {iconicState, 0, 0, 0, 0});
    // An iconic window returns to the normal state when its client maps it again.
    auto* error = xcb_request_check(connection_->xcb, xcb_map_window_checked(connection_->xcb, handle));
    std::free(error);
    return error == nullptr;
}

bool EwmhWindowSystem::activate(std::uint64_t window) {
    std::lock_guard lock(connection_->mutex);
    if (!connection_->ok()) return false;
    const auto handle = static_cast<xcb_window_t>(window);
    const auto clients = connection_->clients();
    // The message goes to the root window and the server does not check the window named inside
    // it, so a window that is gone is caught here by its absence from the client list.
    if (std::none_of(clients.begin(), clients.end(), [&](const Client& client) { return client.window == handle; }))
        return false;
    // Naming a pager as the source marks this as a direct wish of the user, which window managers
    // tend to follow more readily than a request from an application.
    return connection_->sendToRoot(handle, connection_->atom("_NET_ACTIVE_WINDOW"),
                                   {pagerSource, XCB_CURRENT_TIME, 0, 0, 0});
}

}  // namespace quillmar::platform
