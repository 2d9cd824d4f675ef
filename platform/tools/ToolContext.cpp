/*
 * Builds the context a tool runs with from the environment; the timeout keeps its default of 2000
 * ms.
 */
#include "platform/tools/ToolContext.h"

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::platform {

ToolContext ToolContext::fromEnvironment() {
    ToolContext context;
    context.hwsimSocket = HwsimProtocol::defaultSocketPath();
    context.root = HostRoot::fromEnvironment();
    return context;
}

}  // namespace quillmar::platform
