/*
 * Reads and changes the monitor layout of an X session through RandR, along with the colour
 * profiles kept as root-window properties. The public methods lock the connection's mutex, fetch
 * fresh screen resources and go from output to CRTC to mode, so nothing about the layout is cached
 * between calls. The helpers in the unnamed namespace expect that mutex to be held already. A
 * layout change only collects wishes until it is completed; then the whole new layout is worked
 * out and checked before the first request that alters anything. Each change shares ownership of
 * the connection, so it can outlive the configuration that began it.
 */
#include "platform/display/XRandRDisplayConfiguration.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <span>

#include "platform/core/BlockingCall.h"
#include "platform/display/ColorProfileFile.h"
#include "platform/display/Edid.h"
#include "platform/x11/XConnection.h"

namespace quillmar::platform {

// The one connection and what was learnt about it when it was opened. The mutex is not recursive:
// public methods take it once, and a helper that locked it again would deadlock.
struct XRandRDisplayConfiguration::Connection {
    std::unique_ptr<XConnection> x;
    ::Display* display = nullptr;  // x's
    ::Window root = 0;
    bool monitors = false;  // RandR 1.5: the monitor list, which gives the Xinerama order
    std::mutex mutex;       // Xlib calls on this connection, one thread at a time

    // Asked before every request: once the server has gone, nothing more is sent and each call
    // fails at once.
    bool lost() const { return x->lost(); }
};

namespace {

using Connection = XRandRDisplayConfiguration::Connection;

// Owns one Xlib answer and frees it with the function that belongs to its type. It can be neither
// copied nor moved; the request helpers can still return it by value because the result is built
// directly in the caller's variable. A null answer is allowed and tests false.
template <class T, void (*Free)(T*)>
struct XOwned {
    T* value = nullptr;
    explicit XOwned(T* v) : value(v) {}
    ~XOwned() {
        if (value) Free(value);
    }
    XOwned(const XOwned&) = delete;
    XOwned& operator=(const XOwned&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};
using Resources = XOwned<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfo = XOwned<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfo = XOwned<XRRCrtcInfo, XRRFreeCrtcInfo>;

// The requests, each sent only while the server is there.
Resources screenResources(Connection& x) {
    BlockingCall blocking{"X round trip", "screen resources"};
    // The "Current" request returns what the server already knows and does not make it probe the
    // connectors again, which can be slow.
    return Resources(x.lost() ? nullptr : XRRGetScreenResourcesCurrent(x.display, x.root));
}
OutputInfo outputInfo(Connection& x, XRRScreenResources* resources, RROutput output) {
    return OutputInfo(x.lost() ? nullptr : XRRGetOutputInfo(x.display, resources, output));
}
CrtcInfo crtcInfo(Connection& x, XRRScreenResources* resources, RRCrtc crtc) {
    return CrtcInfo(x.lost() ? nullptr : XRRGetCrtcInfo(x.display, resources, crtc));
}

// Judges by the connector's name alone: "eDP-1" is a built-in panel, "HDMI-1" is not.
bool builtInConnector(const std::string& name) {
    return name.starts_with("eDP") || name.starts_with("LVDS") || name.starts_with("DSI");
}

// The value is a set of bits that can also hold reflections, so each rotation is tested as a bit;
// a mirrored but unrotated picture gives 0.
double rotationDegrees(Rotation rotation) {
    if (rotation & RR_Rotate_90) return 90;
    if (rotation & RR_Rotate_180) return 180;
    if (rotation & RR_Rotate_270) return 270;
    return 0;
}

// The refresh rate is the pixel clock divided by the pixels of a whole frame, blanking included:
// 148,500,000 / (2200 * 1125) = 60. Double scan sends each line twice, which halves the rate.
// Interlace sends half the lines per field, which doubles it, so an interlaced mode reports fields
// per second. A mode without totals gives 0 instead of a division by zero.
DisplayModeInfo modeInfo(const XRRModeInfo& mode) {
    double vTotal = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
    if (mode.modeFlags & RR_Interlace) vTotal /= 2;
    const double rate = mode.hTotal && vTotal ? double(mode.dotClock) / (double(mode.hTotal) * vTotal) : 0;
    // The size is given twice, because RandR modes have no scaled size apart from their pixels.
    return {static_cast<std::int32_t>(mode.id), mode.width, mode.height, mode.width, mode.height, rate};
}

// The result points into resources and is valid only as long as they are. Null means the id is not
// in the server's list.
const XRRModeInfo* findMode(XRRScreenResources* resources, RRMode id) {
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == id) return &resources->modes[i];
    return nullptr;
}

// The connected output's CRTC, when it shows a picture.
std::optional<RRCrtc> activeCrtc(Connection& x, XRRScreenResources* resources, RROutput output) {
    OutputInfo info = outputInfo(x, resources, output);
    // A monitor that is plugged in but switched off has no CRTC, and counts as not active just
    // like an unplugged one.
    if (!info || info->connection != RR_Connected || info->crtc == 0) return std::nullopt;
    return info->crtc;
}

// Colour profiles by the X ICC profile convention: root-window properties that colour-managed
// clients read, "_ICC_PROFILE" for the first monitor in Xinerama order and "_ICC_PROFILE_<n>"
// for the n-th after it, each holding the profile's bytes. Beside each, the URL of the file
// they came from, which X has no place for.
std::string profileAtomName(std::size_t monitor) {
    return monitor == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(monitor);
}
// Must number monitors exactly as profileAtomName() does: both get the same index, and that is
// what ties a URL to its profile.
std::string profileURLAtomName(std::size_t monitor) {
    return monitor == 0 ? "_QUILLMAR_ICC_PROFILE_URL" : "_QUILLMAR_ICC_PROFILE_URL_" + std::to_string(monitor);
}

// Where the output stands in the monitor list, which the server's Xinerama answers follow.
std::optional<std::size_t> monitorIndex(Connection& x, DisplayID display) {
    // The monitor list needs RandR 1.5. On an older server no index is found, so colorProfileURL()
    // gives nothing and setColorProfileURL() fails.
    if (!x.monitors || x.lost()) return std::nullopt;
    int count = 0;
    // True asks for active monitors only, so the index counts monitors that are in use.
    XRRMonitorInfo* monitors = XRRGetMonitors(x.display, x.root, True, &count);
    if (!monitors) return std::nullopt;
    std::optional<std::size_t> found;
    for (int i = 0; i < count && !found; ++i)
        for (int o = 0; o < monitors[i].noutput; ++o)
            if (monitors[i].outputs[o] == display) found = static_cast<std::size_t>(i);
    XRRFreeMonitors(monitors);
    return found;
}

// A root-window property of 8-bit items of `type`, whole; nothing when it is absent or of
// another kind.
std::optional<std::vector<std::uint8_t>> rootProperty(Connection& x, const std::string& name, Atom type) {
    if (x.lost()) return std::nullopt;
    BlockingCall blocking{"X round trip", name};
    // True means the name is only looked up: a name no client has ever used gives 0, and the
    // property cannot exist.
    const Atom atom = XInternAtom(x.display, name.c_str(), True);
    if (atom == 0) return std::nullopt;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<std::uint8_t>> bytes;
    // The length is counted in units of four bytes, hence the division. If bytes remain, the
    // property is larger than the limit and is treated as absent, not returned cut off.
    if (XGetWindowProperty(x.display, x.root, atom, 0, long(kMaxColorProfileBytes / 4), False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data && actualType == type && format == 8 && remaining == 0)
        bytes.emplace(data, data + count);
    if (data) XFree(data);
    return bytes;
}

// Asked before an id goes to the server, because a request about an unknown output is a protocol
// error. A display id kept from an earlier layout can be such an id.
bool isOutput(XRRScreenResources* resources, DisplayID id) {
    return std::any_of(resources->outputs, resources->outputs + resources->noutput,
                       [&](RROutput o) { return o == id; });
}

// Hands `use` the screen resources, the display's active CRTC and that CRTC's information;
// `otherwise` where the display is no output, shows no picture or the server does not answer.
template <class Result, class Use>
Result withActiveCrtc(Connection& x, DisplayID display, Result otherwise, Use use) {
    // The resources and the CRTC's information are freed when this function returns, so `use` must
    // return values and no pointers into them. The caller holds the connection's mutex.
    Resources resources = screenResources(x);
    if (!resources || !isOutput(resources.value, display)) return otherwise;
    const auto crtc = activeCrtc(x, resources.value, display);
    if (!crtc) return otherwise;
    CrtcInfo info = crtcInfo(x, resources.value, *crtc);
    if (!info) return otherwise;
    return use(resources.value, *crtc, *info.value);
}

}  // namespace

// Collects the wanted modes and origins per display and sends nothing before complete(), which is
// why cancel() only has to forget them.
class XRandRDisplayConfiguration::Change final : public DisplayConfigurationChange {
public:
    explicit Change(std::shared_ptr<Connection> x) : x_(std::move(x)) {}

    bool configureMode(DisplayID display, std::int32_t modeID) override {
        // Going through the unsigned 32-bit type stops a negative id from being sign-extended into
        // the wider RRMode. Whether the mode exists is checked in complete().
        targets_[display].mode = static_cast<RRMode>(static_cast<std::uint32_t>(modeID));
        return true;
    }
    bool configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
        // A refused origin leaves what was asked for this display before as it was.
        if (x < 0 || y < 0) return false;  // the X screen starts at 0, 0
        targets_[display].x = x;
        targets_[display].y = y;
        targets_[display].placed = true;
        return true;
    }
    bool complete() override;
    void cancel() override { targets_.clear(); }

private:
    struct Target {
        RRMode mode = 0;
        int x = 0;
        int y = 0;
        // Tells a wish for the origin 0, 0 apart from no wish at all; without one, the CRTC stays
        // where it is.
        bool placed = false;
    };
    std::shared_ptr<Connection> x_;
    std::map<DisplayID, Target> targets_;
};

// Works in two parts. The first copies the current layout, lays the wishes over it and checks
// modes and screen size; a failure there returns false with the layout untouched. The second sends
// the changes under a server grab, and a failure there can leave the layout partly changed. The
// mutex is held from start to end, so no other call on this connection sees the steps between.
bool XRandRDisplayConfiguration::Change::complete() {
    std::lock_guard lock(x_->mutex);
    ::Display* dpy = x_->display;
    Resources resources = screenResources(*x_);
    if (!resources) return false;

    struct Planned {
        RRCrtc crtc;
        RRMode mode;
        int x, y;
        Rotation rotation;
        std::vector<RROutput> outputs;
        bool changed;
        unsigned width, height;
    };
    // Holds all CRTCs that show something, not just the ones to change, because the new screen
    // size has to cover the others as well.
    std::vector<Planned> crtcs;
    for (int i = 0; i < resources->ncrtc; ++i) {
        CrtcInfo info = crtcInfo(*x_, resources.value, resources->crtcs[i]);
        if (!info || info->mode == 0) continue;
        crtcs.push_back({resources->crtcs[i], info->mode, info->x, info->y, info->rotation,
                         std::vector<RROutput>(info->outputs, info->outputs + info->noutput), false, 0, 0});
    }
    for (const auto& [output, target] : targets_) {
        const auto crtc = activeCrtc(*x_, resources.value, output);
        // A display given an origin but no mode still has mode 0, which is in no list, so the
        // whole change fails. Set the mode too, even when it stays the same.
        if (!crtc || !findMode(resources.value, target.mode)) return false;
        auto planned = std::find_if(crtcs.begin(), crtcs.end(), [&](const Planned& p) { return p.crtc == *crtc; });
        if (planned == crtcs.end()) return false;
        // Outputs that share a CRTC share one entry here. If both were given wishes, the one with
        // the higher id comes later in the map and its mode wins.
        planned->mode = target.mode;
        if (target.placed) {
            planned->x = target.x;
            planned->y = target.y;
        }
        planned->changed = true;
    }
    // The new screen is the smallest rectangle from 0, 0 that holds every CRTC. Starting at 1
    // keeps the size positive when none is active.
    int width = 1;
    int height = 1;
    for (auto& p : crtcs) {
        const XRRModeInfo* mode = findMode(resources.value, p.mode);
        if (!mode) return false;
        // Modes are listed unrotated, so a quarter turn swaps the sides: 1920 by 1080 turned by 90
        // degrees covers 1080 by 1920, and placed at x = 2560 it needs a screen 3640 wide.
        const bool sideways = p.rotation & (RR_Rotate_90 | RR_Rotate_270);
        p.width = sideways ? mode->height : mode->width;
        p.height = sideways ? mode->width : mode->height;
        width = std::max(width, p.x + static_cast<int>(p.width));
        height = std::max(height, p.y + static_cast<int>(p.height));
    }
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (x_->lost()) return false;
    XRRGetScreenSizeRange(dpy, x_->root, &minWidth, &minHeight, &maxWidth, &maxHeight);
    // A layout smaller than the server's minimum is padded up to it; one larger than the maximum
    // cannot be shown and is refused before anything is sent.
    width = std::max(width, minWidth);
    height = std::max(height, minHeight);
    if (width > maxWidth || height > maxHeight) return false;

    // The root window has the screen's size as it is now (Xlib's own copy lags behind).
    ::Window ignoredRoot = 0;
    int ignoredX = 0, ignoredY = 0;
    unsigned rootWidth = 0, rootHeight = 0, border = 0, depth = 0;
    if (x_->lost() ||
        !XGetGeometry(dpy, x_->root, &ignoredRoot, &ignoredX, &ignoredY, &rootWidth, &rootHeight, &border, &depth))
        return false;
    const int oldWidth = static_cast<int>(rootWidth);
    const int oldHeight = static_cast<int>(rootHeight);
    // Keep the screen's density: millimetres follow pixels.
    const int screen = DefaultScreen(dpy);
    // A server that reports no physical size gets 96 dots per inch, and an inch is 25.4 mm. At
    // that density a screen 3840 pixels wide is set as 1016 mm.
    const double mmPerPixelX = DisplayWidthMM(dpy, screen) > 0 && DisplayWidth(dpy, screen) > 0
                                   ? double(DisplayWidthMM(dpy, screen)) / DisplayWidth(dpy, screen)
                                   : 25.4 / 96;
    const double mmPerPixelY = DisplayHeightMM(dpy, screen) > 0 && DisplayHeight(dpy, screen) > 0
                                   ? double(DisplayHeightMM(dpy, screen)) / DisplayHeight(dpy, screen)
                                   : 25.4 / 96;
    const auto setSize = [&](int w, int h) {
        // Adding 0.5 rounds to the nearest millimetre, and the lower bound of 1 keeps a tiny
        // screen from getting a physical size of zero.
        XRRSetScreenSize(dpy, x_->root, w, h, std::max(1, int(w * mmPerPixelX + 0.5)),
                         std::max(1, int(h * mmPerPixelY + 0.5)));
    };

    // Any request the server refuses, or a server that goes away meanwhile, fails the whole
    // configuration; the caller reads back what is left and puts the old one back.
    bool ok = true;
    const bool accepted = x_->x->call([&](::Display*) {
        // Holds back the other clients' requests until XUngrabServer, so they do not act on a
        // half-changed layout. Nothing between the two may return early, or the server would stay
        // grabbed.
        XGrabServer(dpy);
        // Grow first so every CRTC fits while it moves, shrink last once they all have.
        const int grownWidth = std::max(width, oldWidth);
        const int grownHeight = std::max(height, oldHeight);
        // Going from 1920 by 1080 to 1280 by 1440 first makes the screen 1920 by 1440, which holds
        // both the old and the new layout, and ends with 1280 by 1440.
        if (grownWidth != oldWidth || grownHeight != oldHeight) setSize(grownWidth, grownHeight);
        for (auto& p : crtcs) {
            if (!p.changed) continue;
            // Rotation and outputs go back as they were read, so only the mode and the origin can
            // change, and mirrored outputs stay together on their CRTC.
            const Status status = XRRSetCrtcConfig(dpy, resources.value, p.crtc, CurrentTime, p.x, p.y, p.mode,
                                                   p.rotation, p.outputs.data(), static_cast<int>(p.outputs.size()));
            ok = ok && status == RRSetConfigSuccess;
        }
        // Skipped after a failure: a CRTC that did not move may still reach beyond the smaller
        // size.
        if (ok && (width != grownWidth || height != grownHeight)) setSize(width, height);
        XUngrabServer(dpy);
    });
    // Both are needed: ok covers the status RandR returns for each CRTC, accepted covers protocol
    // errors and a lost server.
    return ok && accepted;
}

std::unique_ptr<XRandRDisplayConfiguration> XRandRDisplayConfiguration::open(const std::string& displayName,
                                                                             std::string& whyNot) {
    auto connection = std::make_unique<Connection>();
    connection->x = XConnection::open(displayName);
    if (!connection->x) {
        whyNot = "The X display " + displayName + " cannot be opened";
        return nullptr;
    }
    connection->display = connection->x->display();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Outputs and CRTCs came with RandR 1.2, and everything here is built on them, so 1.1 is
    // refused while any 2.x would pass.
    if (!XRRQueryExtension(connection->display, &eventBase, &errorBase) ||
        !XRRQueryVersion(connection->display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
        whyNot = "The X display " + displayName + " has no RandR 1.2";
        return nullptr;
    }
    connection->root = DefaultRootWindow(connection->display);
    connection->monitors = major > 1 || minor >= 5;
    return std::unique_ptr<XRandRDisplayConfiguration>(new XRandRDisplayConfiguration(std::move(connection)));
}

XRandRDisplayConfiguration::XRandRDisplayConfiguration(std::unique_ptr<Connection> connection)
    : x_(std::move(connection)) {}

std::optional<std::string> XRandRDisplayConfiguration::unavailableReason() {
    // Takes no lock, because it only asks for the lost flag and sends no request.
    if (x_->lost()) return "The X display went away; its displays can no longer be read or changed.";
    return std::nullopt;
}

XRandRDisplayConfiguration::~XRandRDisplayConfiguration() = default;

// Nothing means the server did not answer, while an empty list means it answered and no output
// shows a picture. Callers must keep the two apart.
std::optional<std::vector<DisplayID>> XRandRDisplayConfiguration::onlineDisplayIDs() {
    std::lock_guard lock(x_->mutex);
    Resources resources = screenResources(*x_);
    if (!resources) return std::nullopt;
    std::vector<DisplayID> ids;
    for (int i = 0; i < resources->noutput; ++i)
        if (activeCrtc(*x_, resources.value, resources->outputs[i])) ids.push_back(resources->outputs[i]);
    return ids;
}

// Finds the display this one repeats. The first output in the server's order counts as the source,
// so with outputs 60 and 61 both covering 1920 by 1080 at 0, 0, asking for 61 gives 60 and asking
// for 60 gives nothing.
std::optional<DisplayID> XRandRDisplayConfiguration::mirroredSource(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    return withActiveCrtc(
        *x_, display, std::optional<DisplayID>(),
        [&](XRRScreenResources* resources, RRCrtc crtc, const XRRCrtcInfo& mine) -> std::optional<DisplayID> {
            // Outputs that share a CRTC show one picture; so do CRTCs that cover the same rectangle.
            if (mine.noutput > 1 && mine.outputs[0] != display) return mine.outputs[0];
            for (int i = 0; i < resources->noutput; ++i) {
                const RROutput other = resources->outputs[i];
                // Only outputs listed before this one can be its source. Without this stop, two
                // mirrored displays would each name the other.
                if (other == display) break;
                const auto otherCrtc = activeCrtc(*x_, resources, other);
                if (!otherCrtc || *otherCrtc == crtc) continue;
                CrtcInfo theirs = crtcInfo(*x_, resources, *otherCrtc);
                if (theirs && theirs->x == mine.x && theirs->y == mine.y && theirs->width == mine.width &&
                    theirs->height == mine.height)
                    return other;
            }
            return std::nullopt;
        });
}

// Fills in what can be learnt and leaves the rest at its defaults: the connector's name settles
// builtIn first, so that answer survives a missing or unreadable EDID.
DisplayNumbers XRandRDisplayConfiguration::numbers(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    DisplayNumbers numbers;
    Resources resources = screenResources(*x_);
    if (!resources || !isOutput(resources.value, display)) return numbers;
    OutputInfo info = outputInfo(*x_, resources.value, display);
    if (info) numbers.builtIn = builtInConnector(std::string(info->name, info->nameLen));
    if (x_->lost()) return numbers;
    BlockingCall blocking{"X round trip", "EDID"};
    const Atom edidAtom = XInternAtom(x_->display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == 0) return numbers;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is in units of four bytes, so up to 512 bytes are read, room for four EDID blocks
    // of 128 bytes.
    if (XRRGetOutputProperty(x_->display, display, edidAtom, 0, 128, False, False, AnyPropertyType, &type, &format,
                             &count, &remaining, &data) == Success &&
        data && format == 8) {
        if (const auto edid = parseEdid(std::span<const std::uint8_t>(data, count))) {
            numbers.vendor = edid->vendor;
            numbers.model = edid->model;
            numbers.serial = edid->serial;
        }
    }
    if (data) XFree(data);
    return numbers;
}

DisplayPlacement XRandRDisplayConfiguration::placement(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    return withActiveCrtc(*x_, display, DisplayPlacement{}, [](XRRScreenResources*, RRCrtc, const XRRCrtcInfo& info) {
        return DisplayPlacement{double(info.x), double(info.y), rotationDegrees(info.rotation)};
    });
}

std::optional<DisplayModeInfo> XRandRDisplayConfiguration::currentMode(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    return withActiveCrtc(
        *x_, display, std::optional<DisplayModeInfo>(),
        [](XRRScreenResources* resources, RRCrtc, const XRRCrtcInfo& info) -> std::optional<DisplayModeInfo> {
            const XRRModeInfo* mode = findMode(resources, info.mode);
            if (!mode) return std::nullopt;
            return modeInfo(*mode);
        });
}

// Lists the output's own modes, so a connected display that is switched off still has them, unlike
// in currentMode(). Ids missing from the screen's mode list are skipped.
std::vector<DisplayModeInfo> XRandRDisplayConfiguration::modes(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    std::vector<DisplayModeInfo> modes;
    Resources resources = screenResources(*x_);
    if (!resources || !isOutput(resources.value, display)) return modes;
    OutputInfo info = outputInfo(*x_, resources.value, display);
    if (!info) return modes;
    for (int i = 0; i < info->nmode; ++i)
        if (const XRRModeInfo* mode = findMode(resources.value, info->modes[i])) modes.push_back(modeInfo(*mode));
    return modes;
}

std::optional<std::string> XRandRDisplayConfiguration::connectorName(DisplayID display) {
    std::lock_guard lock(x_->mutex);
    Resources resources = screenResources(*x_);
    if (!resources || !isOutput(resources.value, display)) return std::nullopt;
    OutputInfo info = outputInfo(*x_, resources.value, display);
    if (!info || info->nameLen <= 0) return std::nullopt;
    return std::string(info->name, info->nameLen);
}

// Reads both properties under the lock but the profile file after releasing it, so a slow disk
// does not hold up other calls on the connection.
std::optional<std::string> XRandRDisplayConfiguration::colorProfileURL(DisplayID display) {
    std::optional<std::vector<std::uint8_t>> shown;
    std::optional<std::vector<std::uint8_t>> url;
    {
        std::lock_guard lock(x_->mutex);
        const auto monitor = monitorIndex(*x_, display);
        if (!monitor) return std::nullopt;
        shown = rootProperty(*x_, profileAtomName(*monitor), XA_CARDINAL);
        // Asked again because the next line interns an atom before rootProperty() makes its own
        // check.
        if (!shown || x_->lost()) return std::nullopt;
        url = rootProperty(*x_, profileURLAtomName(*monitor), XInternAtom(x_->display, "UTF8_STRING", False));
    }
    if (!url) return std::nullopt;
    std::string text(url->begin(), url->end());
    // Named only while the display shows that file's profile: another client may have set its
    // own since, or the file may have changed.
    if (readColorProfile(text) != shown) return std::nullopt;
    return text;
}

bool XRandRDisplayConfiguration::setColorProfileURL(DisplayID display, const std::string& url) {
    // Read before the lock is taken, and before anything is written: a file that gives no profile
    // leaves the properties as they are.
    const auto profile = readColorProfile(url);
    if (!profile) return false;
    std::lock_guard lock(x_->mutex);
    const auto monitor = monitorIndex(*x_, display);
    if (!monitor) return false;
    // The profile, its URL and the version go out in one checked call, so a refusal of any of them
    // makes the result false. With 8-bit items the element count is the number of bytes.
    return x_->x->call([&](::Display* d) {
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XChangeProperty(d, x_->root, XInternAtom(d, profileAtomName(*monitor).c_str(), False), XA_CARDINAL, 8,
                        PropModeReplace, profile->data(), static_cast<int>(profile->size()));
        XChangeProperty(d, x_->root, XInternAtom(d, profileURLAtomName(*monitor).c_str(), False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(url.data()),
                        static_cast<int>(url.size()));
        // Which version of the convention the properties follow.
        static constexpr char version[] = "0.4";
        // The size leaves out the terminating zero: three bytes are stored.
        XChangeProperty(d, x_->root, XInternAtom(d, "_ICC_PROFILE_IN_X_VERSION", False), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(version), int(sizeof(version) - 1));
    });
}

std::unique_ptr<DisplayConfigurationChange> XRandRDisplayConfiguration::beginConfiguration() {
    // Shares the connection instead of lending it, so the change stays usable if this
    // configuration is destroyed first.
    return std::make_unique<Change>(x_);
}

}  // namespace quillmar::platform
