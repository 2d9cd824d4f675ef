#pragma once

#include <string>

#include "platform/input/BootSession.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// Names the X server's session rather than the machine's boot: what an X client changes on the
// server (keymaps, key repeat, groups) lasts exactly as long as that server, which may restart
// many times within one boot. The first client to ask leaves a random name on the root window,
// under the server grab so two clients agree on it; the server forgets it when it ends. Empty
// when the display cannot be reached.
class XServerSession final : public BootSessionSource {
public:
    static constexpr const char* propertyName = "_QUILLMAR_SERVER_SESSION";

    explicit XServerSession(std::string display);
    std::string currentBootSession() override;

private:
    XEventThread x_;
};

}  // namespace quillmar::platform
