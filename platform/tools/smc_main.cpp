// The `smc` stand-in, installed as "/usr/local/quillmar/smc" below the host root: the
// simulator runs SmcTool for it.
#include "platform/tools/ToolClient.h"

int main(int argc, char** argv) {
    return quillmar::platform::ToolClient::run("smc", quillmar::platform::ToolClient::smcUnreachable, argc, argv);
}
