// The `pmset` stand-in, installed as "/usr/bin/pmset" below the host root: the simulator runs
// PmsetTool for it.
#include "platform/tools/ToolClient.h"

int main(int argc, char** argv) {
    return quillmar::platform::ToolClient::run("pmset", quillmar::platform::ToolClient::pmsetUnreachable, argc, argv);
}
