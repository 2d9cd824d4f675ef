/*
 * Brings up Xvfb with openbox on it and keeps an xcb connection through which tests ask what the
 * window manager has published on the root window. The constructor works in stages: programs
 * installed, server up, connection made, manager announced, a probe window taken on. It stops at
 * the first that fails and leaves the reason in failure_. The queries all go through atom() and
 * cardinals(), which need the connection, so failure() has to be checked before them.
 */
#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {

// An X server of the test's own with a small EWMH window manager (openbox) on it, which
// publishes the client list and carries out activation requests; both stop when the object
// goes. `failure()` says why the desk is not there.
class XvfbWindowManager {
public:
    static constexpr const char* kWindowManager = "/usr/bin/openbox";

    // Why this machine cannot run the desk at all (empty when Xvfb and openbox are installed).
    static std::string notInstalled() {
        if (!XvfbServer::installed()) return "Xvfb is not installed (scripts/bootstrap installs it)";
        if (::access(kWindowManager, X_OK) != 0) return "openbox is not installed (scripts/bootstrap installs it)";
        return {};
    }

    explicit XvfbWindowManager(const std::filesystem::path& folder) : server_(folder / "xvfb.log") {
        // The assignment runs first and the test looks at its result, so failure_ stays empty when
        // both programs are there.
        if (failure_ = notInstalled(); !failure_.empty()) return;
        if (server_.display().empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        std::filesystem::create_directories(folder / "home");
        // HOME and the XDG folders point into the test's folder, so openbox looks there for a
        // user's settings and cache, not in the home of whoever runs the tests.
        manager_ = std::make_unique<ChildProcess>(
            kWindowManager, std::vector<std::string>{"--sm-disable"},
            std::map<std::string, std::string>{{"DISPLAY", server_.display()},
                                               {"HOME", (folder / "home").string()},
                                               {"XDG_CONFIG_HOME", (folder / "home" / ".config").string()},
                                               {"XDG_CACHE_HOME", (folder / "home" / ".cache").string()},
                                               {"PATH", "/usr/bin:/bin"}},
            folder / "openbox.log");
        connection_ = xcb_connect(server_.display().c_str(), nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // the destructor disconnects in that case too.
        if (xcb_connection_has_error(connection_)) {
            failure_ = "no connection to " + server_.display();
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // An EWMH window manager sets this property on the root window when it starts, so an empty
        // result means openbox is not there yet.
        if (!eventually([&] { return !cardinals(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty(); },
                        std::chrono::seconds(60))) {
            failure_ = "openbox did not take over the display";
            return;
        }
        // Each attempt maps a fresh window, since one that openbox missed would stay unmanaged
        // however long it was watched. probe() does its own waiting, up to about ten seconds an
        // attempt.
        if (!eventually([&] { return probe(); }, std::chrono::seconds(90), std::chrono::milliseconds(0)))
            failure_ = "openbox does not manage new windows";
    }

    ~XvfbWindowManager() {
        // The manager goes while its server is still running; server_ is destroyed only after this
        // body. The connection is null when the constructor stopped before connecting.
        manager_.reset();
        if (connection_) xcb_disconnect(connection_);
    }

    const std::string& failure() const { return failure_; }
    const std::string& display() const { return server_.display(); }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const std::string& name) {
        // The 0 asks the server to create the atom if it does not exist, so a name can be looked
        // up before openbox has used it. Without a reply the result is XCB_ATOM_NONE.
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    // Reads a property of 32-bit values, up to 1024 of them. A missing property, one of another
    // type or a failed request gives an empty list, so callers need no separate error path.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, const std::string& name, xcb_atom_t type) {
        std::vector<std::uint32_t> values;
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, 1024), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 8 bytes make two values. They are copied out because the
            // reply is freed below.
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    std::optional<xcb_window_t> activeWindow() {
        const auto active = cardinals(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        // A manager may publish window 0 to say that nothing is active, which counts the same as
        // no property.
        if (active.empty() || active[0] == 0) return std::nullopt;
        return active[0];
    }

    // Fetches the client list anew on each call, so it can be polled while openbox catches up.
    bool managed(xcb_window_t window) {
        for (const auto client : cardinals(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
            if (client == window) return true;
        return false;
    }

private:
    // The window manager announces itself before it takes on new windows: a window mapped in
    // between stays unmanaged. A probe window that it takes on shows it is ready.
    bool probe() {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        const bool taken = eventually([&] { return managed(window); }, std::chrono::seconds(5));
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
        // Waits for the probe to leave the client list, so that a test does not find it there. The
        // outcome is ignored: whether openbox took the window was settled above.
        eventually([&] { return !managed(window); }, std::chrono::seconds(5));
        return taken;
    }

    // Declared before manager_, so it is built first and destroyed last: openbox needs the display
    // for its whole life.
    XvfbServer server_;
    std::unique_ptr<ChildProcess> manager_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::string failure_;
};

}  // namespace quillmar::testing
