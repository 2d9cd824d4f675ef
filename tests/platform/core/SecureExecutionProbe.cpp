// What a set-group-ID program of ours believes of its environment, printed for the test that
// really starts it set-group-ID.
#include <cstdlib>
#include <iostream>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/core/ToolPaths.h"

int main() {
    using namespace quillmar::platform;
    ProcessEnvironment::dropUntrustedVariables("secure-execution-probe");
    std::cout << "secure=" << ProcessEnvironment::current().secureExecution() << "\n"
              << "root=" << HostRoot::fromEnvironment().root().string() << "\n"
              << "pkexec=" << ToolPaths::fromEnvironment().resolve("/usr/bin/pkexec").string() << "\n"
              << "plugins=" << (std::getenv("QT_PLUGIN_PATH") ? "set" : "unset") << "\n"
              << "display=" << ProcessEnvironment::current().value("DISPLAY").value_or("unset") << "\n";
    return 0;
}
