// The kernel tools, installed as "/usr/local/quillmar/libexec/kernel-tools" below the host root:
// `smc` and `pmset` hand their runs to it where the machine may be the kernel's.
#include "platform/tools/KernelTools.h"

int main(int argc, char** argv) {
    return quillmar::platform::KernelTools::main(argc, argv);
}
