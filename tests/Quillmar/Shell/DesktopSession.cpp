/*
 * Gives a test its own X display and session bus, and reads and operates a program's widgets over
 * the accessibility bus. The constructor starts the display, then the bus, and a program launched
 * with environment() lands on both. tree() copies the widgets into nodes, each keeping the service
 * and path of its object, and the calls that take a node use these to reach the live object again.
 * A bus call that fails ends in an empty result or false, not in an exception.
 */
#include "tests/Quillmar/Shell/DesktopSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Deep enough for every widget of a page; a cycle in a broken tree stops here.
constexpr int kMaxDepth = 64;

// Plain calls with a bounded wait: a program that stops answering fails the test.
QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The limit is in milliseconds, so ten seconds. When it runs out the result is an error
    // message instead of a reply, which is why callers check type() before they touch the
    // arguments.
    return bus.call(message, QDBus::Block, 10000);
}

// Reads one property of the accessible interface. Absent means that no usable reply came; a
// property that is merely empty gives an empty string, so an unnamed object can be told from one
// that is gone.
std::optional<QString> textProperty(QDBusConnection& bus, const QString& service, const QString& path,
                                    const QString& property) {
    const QDBusMessage reply = call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QString(kAccessibleInterface), property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the string
    // can be taken out.
    return reply.arguments().front().value<QDBusVariant>().variant().toString();
}

// Lists the direct children as pairs of bus name and object path. The bus name comes with each
// child because it can belong to another process, as the applications below the registry do. A
// failed call gives an empty list, just like an object without children.
std::vector<std::pair<QString, QString>> children(QDBusConnection& bus, const QString& service, const QString& path) {
    std::vector<std::pair<QString, QString>> found;
    const QDBusMessage reply = call(bus, service, path, QString(kAccessibleInterface), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
    // The reply is an array of structures that is read by hand, in the order it was sent. The
    // const matters: it selects the reading overloads of beginStructure() and endStructure(),
    // where a non-const argument would select the writing ones.
    const auto list = reply.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> childService >> childPath;
        list.endStructure();
        found.emplace_back(childService, childPath.path());
    }
    list.endArray();
    return found;
}

// Searches depth first for a childless node with this name. On a match, parent and index say where
// it sits among its siblings, which valueAfter() needs; otherwise both are left untouched. The
// starting node itself is not tested, as it has no parent to report.
const AccessibleNode* findIn(const AccessibleNode& node, const std::string& name, const AccessibleNode** parent,
                             std::size_t* index) {
    for (std::size_t at = 0; at < node.children.size(); ++at) {
        const AccessibleNode& child = node.children[at];
        if (child.children.empty() && child.name == name) {
            *parent = &node;
            *index = at;
            return &child;
        }
        if (const AccessibleNode* deeper = findIn(child, name, parent, index)) return deeper;
    }
    return nullptr;
}

}  // namespace

const AccessibleNode* AccessibleNode::findText(const std::string& text) const {
    const AccessibleNode* parent = nullptr;
    std::size_t index = 0;
    // The position is not needed here and is dropped. Called on a leaf this gives null, even when
    // the leaf itself has the wanted name.
    return findIn(*this, text, &parent, &index);
}

const AccessibleNode* AccessibleNode::holding(const std::string& part) const {
    // An empty part is found in every name, so it returns this node straight away.
    if (name.find(part) != std::string::npos) return this;
    for (const auto& child : children)
        if (const auto* found = child.holding(part)) return found;
    return nullptr;
}

std::vector<const AccessibleNode*> AccessibleNode::named(const std::string& wanted) const {
    // The pointers lead into this tree, so they stay good only while it lives and its children
    // vectors are not changed.
    std::vector<const AccessibleNode*> found;
    if (name == wanted) found.push_back(this);
    for (const auto& child : children) {
        const auto deeper = child.named(wanted);
        found.insert(found.end(), deeper.begin(), deeper.end());
    }
    return found;
}

std::optional<std::string> AccessibleNode::valueAfter(const std::string& caption) const {
    const AccessibleNode* parent = nullptr;
    std::size_t index = 0;
    // The order of the tests matters, since parent is set only after a match. In a box with the
    // texts "Fan", "1200" and "Mode", the caption "Fan" at index 0 gives "1200", while "Mode" at
    // index 2 gives nothing because 2 + 1 reaches the size of 3. Only the first match is
    // considered, even if a later caption of the same name has a value.
    if (!findIn(*this, caption, &parent, &index) || index + 1 >= parent->children.size()) return std::nullopt;
    return parent->children[index + 1].name;
}

std::string AccessibleNode::names() const {
    // An unnamed object adds no line, but its children are still visited.
    std::string all = name.empty() ? std::string() : name + "\n";
    for (const auto& child : children) all += child.names();
    return all;
}

bool DesktopSession::available() {
    return XvfbServer::installed() && PrivateBus::installed();
}

DesktopSession::DesktopSession(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "run");
    ::chmod((folder_ / "run").c_str(), 0700);
    display_ = std::make_unique<XvfbServer>(folder_ / "xvfb.log");
    // Without a display the bus is not started: sessionBus_ stays null and ready() reports false,
    // so the test has to ask ready() before it uses the session.
    if (display_->display().empty()) return;
    // Where a systemd user session keeps its bus: "bus" in the runtime folder. A set-group-ID
    // program's GLib (the desktop's settings, dconf) finds it only there: it believes no
    // DBUS_SESSION_BUS_ADDRESS.
    sessionAddress_ = "unix:path=" + (folder_ / "run/bus").string();
    // The accessibility bus launcher is started by this bus and inherits its environment,
    // so its own bus and registry stay in this folder as well.
    auto environment = this->environment();
    // environment() already names the bus that is only now being started, so the entry is taken
    // out before the bus inherits the map.
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    // The launcher keeps whether a screen reader runs in the desktop's settings, whose service
    // this bus does not offer: in its own memory instead.
    environment["GSETTINGS_BACKEND"] = "memory";
    // The desktop's settings service as well, which a session starts for whoever writes its
    // settings (dconf, keeping them below this home).
    sessionBus_ = std::make_unique<PrivateBus>(folder_ / "run/bus", folder_ / "dbus.log", environment,
                                               std::vector<std::string>{"org.a11y.Bus", "ca.desrt.dconf"});
    connectionName_ = QStringLiteral("quillmar-test-session-") + QString::number(::getpid());
}

// Qt keeps a named connection until it is disconnected by name, even when no QDBusConnection copy
// is left, so both names used by accessibilityBus() are released here. This body runs before the
// members are destroyed, while the bus is still there; after it sessionBus_ goes first and
// display_ later, in reverse order of declaration.
DesktopSession::~DesktopSession() {
    QDBusConnection::disconnectFromBus(connectionName_);
    QDBusConnection::disconnectFromBus(connectionName_ + QStringLiteral("-a11y"));
}

bool DesktopSession::ready() const {
    return display_ && !display_->display().empty() && sessionBus_ && !sessionBus_->address().empty();
}

std::string DesktopSession::log() const {
    std::stringstream text;
    for (const char* name : {"xvfb.log", "dbus.log"}) {
        std::ifstream file(folder_ / name);
        text << "--- " << name << "\n" << file.rdbuf() << "\n";
    }
    return text.str();
}

// Builds the whole environment from fixed values and this session's own, taking nothing from the
// test process, so the display, bus and home of whoever runs the test do not slip in.
std::map<std::string, std::string> DesktopSession::environment() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (folder_ / "home").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
            {"DISPLAY", display_ ? display_->display() : std::string()},
            {"DBUS_SESSION_BUS_ADDRESS", sessionAddress_},
            {"QT_QPA_PLATFORM", "xcb"},
            // Qt publishes its widgets without waiting for a screen reader to ask.
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

// Gets there in two steps: the session bus leads to org.a11y.Bus, whose GetAddress names the
// accessibility bus. For a connection name already in use Qt hands back the existing connection,
// so repeated calls do not open new ones.
std::optional<QDBusConnection> DesktopSession::accessibilityBus() {
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionAddress_), connectionName_);
    if (!session.isConnected()) return std::nullopt;
    const QDBusMessage reply = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    QDBusConnection bus =
        QDBusConnection::connectToBus(reply.arguments().front().toString(), connectionName_ + QStringLiteral("-a11y"));
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

std::optional<AccessibleNode> DesktopSession::tree(const QString& application) {
    auto bus = accessibilityBus();
    if (!bus) return std::nullopt;
    for (const auto& [service, path] : children(*bus, QStringLiteral("org.a11y.atspi.Registry"), QString(kRootPath))) {
        // An application that does not answer gives an absent name, which equals no string, so it
        // is passed over and the search goes on. The first application with the wanted name is the
        // one read.
        if (textProperty(*bus, service, path, QStringLiteral("Name")) != application) continue;
        return read(*bus, service, path, 0);
    }
    return std::nullopt;
}

bool DesktopSession::announceScreenReader() {
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionAddress_), connectionName_);
    if (!session.isConnected()) return false;
    // Both properties have to be accepted. If the second is refused the result is false, but the
    // first stays set. Set expects a variant, hence the QDBusVariant around the value.
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        const QDBusMessage reply =
            call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                 {QStringLiteral("org.a11y.Status"), QString(property), QVariant::fromValue(QDBusVariant(true))});
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
    }
    return true;
}

bool DesktopSession::press(const AccessibleNode& node) {
    auto bus = accessibilityBus();
    if (!bus) return false;
    // The argument is the index of the action, counted from 0. Success needs both a proper reply
    // and a true in it: an object may answer and still decline.
    const QDBusMessage reply =
        call(*bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toBool();
}

std::optional<std::string> DesktopSession::text(const AccessibleNode& node) {
    auto bus = accessibilityBus();
    if (!bus) return std::nullopt;
    // The two offsets delimit the text wanted, and -1 as the end means up to the last character.
    const QDBusMessage reply =
        call(*bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().front().toString().toStdString();
}

// Asks the live object, whereas node.name is the copy made when the tree was read.
std::optional<std::string> DesktopSession::name(const AccessibleNode& node) {
    auto bus = accessibilityBus();
    if (!bus) return std::nullopt;
    const auto name = textProperty(*bus, node.service, node.path, QStringLiteral("Name"));
    if (!name) return std::nullopt;
    return name->toStdString();
}

bool DesktopSession::grabFocus(const AccessibleNode& node) {
    auto bus = accessibilityBus();
    if (!bus) return false;
    const QDBusMessage reply =
        call(*bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toBool();
}

bool DesktopSession::isFocused(const AccessibleNode& node) {
    // The states come as a bit set in two 32-bit words; "focused" is state 12.
    constexpr unsigned kFocused = 12;
    auto bus = accessibilityBus();
    if (!bus) return false;
    const QDBusMessage reply =
        call(*bus, node.service, node.path, QString(kAccessibleInterface), QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QVariant states = reply.arguments().front();
    QList<unsigned> words;
    // The array may arrive still packed in a QDBusArgument or already as a list of variants, so
    // both forms are read into the same words.
    if (states.canConvert<QDBusArgument>()) {
        states.value<QDBusArgument>() >> words;
    } else {
        for (const QVariant& word : states.toList()) words << word.toUInt();
    }
    // The first word covers states 0 to 31, so state 12 is tested there with the mask 1 << 12 =
    // 4096. An empty array counts as not focused.
    return !words.isEmpty() && (words.front() & (1u << kFocused)) != 0;
}

// Copies an object and everything below it by recursion. An object whose name cannot be read is
// left out together with its subtree, while a missing description only becomes empty. Every object
// takes several blocking calls, so the copy is gathered over time and a changing window may be
// caught halfway.
std::optional<AccessibleNode> DesktopSession::read(QDBusConnection& bus, const QString& service, const QString& path,
                                                   int depth) {
    const auto name = textProperty(bus, service, path, QStringLiteral("Name"));
    if (!name) return std::nullopt;
    AccessibleNode node{
        .name = name->toStdString(),
        .description =
            textProperty(bus, service, path, QStringLiteral("Description")).value_or(QString()).toStdString(),
        .children = {},
        .service = service,
        .path = path};
    // The object at the limit is kept without its children. Counting starts at 0, so a copy has at
    // most 65 levels.
    if (depth >= kMaxDepth) return node;
    for (const auto& [childService, childPath] : children(bus, service, path)) {
        // A child that vanished between the listing and this read is skipped, and its siblings are
        // still copied.
        if (auto child = read(bus, childService, childPath, depth + 1)) node.children.push_back(std::move(*child));
    }
    return node;
}

}  // namespace quillmar::testing
