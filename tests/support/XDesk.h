/*
 * Finds windows by title, grabs their pixels and injects input over one xcb connection. Each query
 * waits for its reply at once, and the reply is malloc'ed memory that the method frees. Input is
 * queued as XTEST requests without replies and sent by a flush at the end of `click` or `press`.
 * Check `ok` first, because `root` reads the connection's setup unchecked, and `hasXTest` before
 * injecting.
 */
#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QImage>
#include <QPoint>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillmar::testing {

// The test's hands and eyes on the X server: the windows, their pixels, and pointer and key
// input made by the server itself, as a real mouse's and keyboard's would be.
class XDesk {
public:
    explicit XDesk(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    ~XDesk() {
        if (connection_) xcb_disconnect(connection_);
    }
    // xcb_connect returns an object even when connecting fails, so the error state has to be asked
    // for.
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
    bool hasXTest() {
        // This data belongs to xcb's cache and must not be freed.
        const auto* extension = xcb_get_extension_data(connection_, &xtest_);
        return extension && extension->present;
    }

    // Looks only at the root's direct children, so a window that a window manager has put inside a
    // frame is not found by its own title. The server lists children from the bottom of the stack
    // up, so the lowest of several matches wins; 0 means none.
    xcb_window_t mappedWindow(const std::string& title) {
        xcb_window_t found = 0;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root()), nullptr);
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree) && !found; ++index) {
            // A window may vanish after the tree was read; its reply is then null and it is passed
            // over.
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[index]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable && name(children[index]) == title) found = children[index];
        }
        std::free(tree);
        return found;
    }

    QImage picture(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return {};
        const int width = geometry->width;
        const int height = geometry->height;
        std::free(geometry);
        // The server refuses this for a window that is unmapped or reaches off the screen, and the
        // result is then a null image.
        auto* image = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        if (!image) return {};
        QImage picture;
        // Only four bytes a pixel are accepted: 800 by 600 needs 1,920,000 bytes, and a 16-bit
        // screen's 960,000 give a null image. The QImage merely wraps the reply's buffer, so
        // copy() must come before the free.
        if (xcb_get_image_data_length(image) >= width * height * 4)
            picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        std::free(image);
        return picture;
    }

    // A left click at a point of the window.
    void click(xcb_window_t window, QPoint at) {
        // XTEST moves the pointer in root coordinates: point (10, 20) of a window at (100, 50)
        // becomes (110, 70).
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root(), at.x(), at.y()), nullptr);
        if (!origin) return;
        const int x = origin->dst_x;
        const int y = origin->dst_y;
        std::free(origin);
        // The motion comes first because a button acts wherever the pointer is; the coordinates
        // sent with the buttons have no effect.
        fakeInput(XCB_MOTION_NOTIFY, 0, x, y);
        fakeInput(XCB_BUTTON_PRESS, 1, x, y);
        fakeInput(XCB_BUTTON_RELEASE, 1, x, y);
        xcb_flush(connection_);
    }

    // Gives the window the keyboard, as a window manager does for the window a user picks.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

    // A press and release of the key that types `keysym` unshifted; false when no key does.
    bool press(std::uint32_t keysym) {
        const xcb_keycode_t key = keycodeOf(keysym);
        // X keycodes start at 8, which leaves 0 free to mean "no key".
        if (key == 0) return false;
        fakeInput(XCB_KEY_PRESS, key, 0, 0);
        fakeInput(XCB_KEY_RELEASE, key, 0, 0);
        xcb_flush(connection_);
        // True says that the connection still stands, not that a window received the key.
        return ok();
    }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    xcb_keycode_t keycodeOf(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // Both ends count: keycodes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        if (!mapping) return 0;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        xcb_keycode_t found = 0;
        for (int index = 0; index < count && found == 0; ++index) {
            // Each key has a row of `keysyms_per_keycode` symbols, the unshifted one first. With 7
            // per key, index 3 reads symbol 21 and stands for keycode 11 when the lowest is 8.
            if (symbols[index * mapping->keysyms_per_keycode] == keysym)
                found = static_cast<xcb_keycode_t>(setup->min_keycode + index);
        }
        std::free(mapping);
        return found;
    }

    // The XTEST extension's FakeInput request, as the protocol lays it out.
    void fakeInput(std::uint8_t type, std::uint8_t detail, int x, int y) {
        // Field order and padding are the wire format and must add up to 36 bytes. xcb fills in
        // `major`, `minor` and `length`; `time` stays 0, which means without delay.
        struct {
            std::uint8_t major;
            std::uint8_t minor;
            std::uint16_t length;
            std::uint8_t type;
            std::uint8_t detail;
            std::uint16_t pad0;
            std::uint32_t time;
            xcb_window_t root;
            std::uint8_t pad1[8];
            std::int16_t rootX;
            std::int16_t rootY;
            std::uint8_t pad2[7];
            std::uint8_t deviceID;
        } request{};
        static_assert(sizeof(request) == 36);
        request.type = type;
        request.detail = detail;
        request.root = type == XCB_MOTION_NOTIFY ? root() : XCB_NONE;
        request.rootX = static_cast<std::int16_t>(x);
        request.rootY = static_cast<std::int16_t>(y);
        // xcb_send_request uses the two entries before the vector it is given for itself, so the
        // data starts at index 2.
        struct iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        const xcb_protocol_request_t protocol{2, &xtest_, 2 /* FakeInput */, 1};
        xcb_send_request(connection_, 0, parts + 2, &protocol);
    }

    std::string name(xcb_window_t window) {
        // The length is in units of four bytes, so at most 1024 bytes of a title are read and a
        // longer one cannot match.
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), utf8, 0, 256), nullptr);
        std::string text;
        if (reply && xcb_get_property_value_length(reply) > 0)
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return text;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    // xcb knows the extension by this object's address and writes an id into it on first use, so
    // it cannot be const and must last as long as the connection is used.
    xcb_extension_t xtest_{"XTEST", 0};
};

}  // namespace quillmar::testing
