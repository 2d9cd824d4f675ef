// quillmar-recovery-helper: the recovery app's privileged steps, run as root through pkexec.
#include "recovery/Core/RecoveryHelper.h"

int main(int argc, char** argv) {
    return quillmar::recovery::RecoveryHelper::main(argc, argv);
}
