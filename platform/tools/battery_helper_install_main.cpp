/*
 * Hands the command line to BatteryHelperInstall::main and exits with its status.
 */
#include "platform/tools/BatteryHelperInstall.h"

int main(int argc, char** argv) {
    return quillmar::platform::BatteryHelperInstall::main(argc, argv);
}
