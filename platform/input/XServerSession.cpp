/*
 * Gets the X server's session name in one pass on the connection's thread: the root window's
 * property is read, and a random name is written there when it holds none of the right shape. The
 * caller receives that name behind "x11:".
 */
#include "platform/input/XServerSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdio>
#include <random>

namespace quillmar::platform {

namespace {

// Four random numbers fill eight hex digits each, at offsets 0, 8, 16 and 24. Each print also
// writes a null, which the next part overwrites; the last null takes the 33rd place.
std::string freshName() {
    std::random_device random;
    std::array<char, 33> text{};
    for (int part = 0; part < 4; ++part)
        std::snprintf(text.data() + part * 8, 9, "%08x", static_cast<unsigned>(random()));
    return std::string(text.data(), 32);
}

// Accepts just the shape freshName() writes; capitals or another length count as no name.
bool plausible(const std::string& name) {
    if (name.size() != 32) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

XServerSession::XServerSession(std::string display) : x_(std::move(display), "com.quillmar.x-server-session") {}

std::string XServerSession::currentBootSession() {
    return x_.run([](XConnection* connection) -> std::string {
        if (!connection) return {};
        std::string name;
        const bool ok = connection->call([&](Display* display) {
            const Atom property = XInternAtom(display, propertyName, False);
            const Window root = DefaultRootWindow(display);
            XGrabServer(display);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The length 16 is in units of four bytes, so up to 64 bytes arrive: a value longer
            // than 32 shows its excess and is refused, not cut to fit.
            if (XGetWindowProperty(display, root, property, 0, 16, False, XA_STRING, &type, &format, &count, &after,
                                   &data) == Success &&
                data && format == 8) {
                name.assign(reinterpret_cast<char*>(data), count);
            }
            if (data) XFree(data);
            if (!plausible(name)) {
                name = freshName();
                XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
            }
            XUngrabServer(display);
        });
        return ok ? "x11:" + name : std::string();
    });
}

}  // namespace quillmar::platform
