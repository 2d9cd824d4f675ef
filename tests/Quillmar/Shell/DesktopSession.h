#pragma once

#include <QDBusConnection>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {

// One accessible object of a running program as assistive technology sees it.
struct AccessibleNode {
    std::string name;
    std::string description;
    std::vector<AccessibleNode> children;
    // Where the object answers on the accessibility bus.
    QString service;
    QString path;

    // The first object of the subtree (depth first) named `name` that has no children of its
    // own: a text on screen, not the box it sits in.
    const AccessibleNode* findText(const std::string& name) const;
    // The first object of the subtree (depth first) whose name holds `part`, leaf or not.
    const AccessibleNode* holding(const std::string& part) const;
    // Every object of the subtree named `name`, depth first: a row's title and its switch may
    // share one.
    std::vector<const AccessibleNode*> named(const std::string& name) const;
    // The text shown right after the one named `caption` in the same box: the value under
    // its caption. Absent when there is no such caption or nothing follows it.
    std::optional<std::string> valueAfter(const std::string& caption) const;
    // Every name of the subtree, one a line, depth first: for a failure's message.
    std::string names() const;
};

// A desktop of the test's own: an X server (Xvfb) and a private session bus, through which
// the accessibility bus is started on demand. A program started with `environment()` shows
// its windows there and publishes its widgets to the accessibility bus, where the test reads
// them as a screen reader would: names and values straight from the widgets. Everything lives
// below `folder` (HOME and the runtime folder point there) and goes when the object goes.
class DesktopSession {
public:
    explicit DesktopSession(const std::filesystem::path& folder);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Xvfb and dbus-daemon are both installed.
    static bool available();
    // The X display and the session bus are up.
    bool ready() const;
    std::string log() const;

    // What a program needs to show its windows here and publish its widgets.
    std::map<std::string, std::string> environment() const;

    // The widget tree of the program on the accessibility bus whose application is named
    // `application`; absent while there is none (yet).
    std::optional<AccessibleNode> tree(const QString& application);
    // Says that a screen reader runs, as one does when it starts: programs started afterwards
    // publish their widgets without being told to by their environment (which a set-group-ID
    // program does not read). False when the accessibility bus did not take it.
    bool announceScreenReader();
    // Presses a button as assistive technology does (its first action); false when it refused.
    bool press(const AccessibleNode& node);
    // The whole text an object shows (an editor's or a viewer's contents, which are not its
    // name); absent when it has no text or did not answer.
    std::optional<std::string> text(const AccessibleNode& node);
    // The object's name as it is now (a control renamed since the tree was read); absent when
    // it did not answer.
    std::optional<std::string> name(const AccessibleNode& node);
    // Moves the keyboard focus to the object, as a screen reader does for the object its user
    // reached; false when it refused.
    bool grabFocus(const AccessibleNode& node);
    // The object has the keyboard focus.
    bool isFocused(const AccessibleNode& node);

private:
    std::optional<QDBusConnection> accessibilityBus();
    std::optional<AccessibleNode> read(QDBusConnection& bus, const QString& service, const QString& path, int depth);

    std::filesystem::path folder_;
    std::unique_ptr<XvfbServer> display_;
    std::unique_ptr<PrivateBus> sessionBus_;
    std::string sessionAddress_;
    QString connectionName_;
};

}  // namespace quillmar::testing
