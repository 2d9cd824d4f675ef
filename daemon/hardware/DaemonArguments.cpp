/*
 * Finds arguments by whole, exact match, so "--flag=1" does not count as "--flag", and shares one
 * lazily built view of the process's command line.
 */
#include "daemon/hardware/DaemonArguments.h"

#include <algorithm>

#include "daemon/hardware/ProcessDaemonArguments.h"

namespace quillmar::hardware {

bool DaemonArguments::contains(std::string_view argument) const {
    const auto list = arguments();
    return std::find(list.begin(), list.end(), argument) != list.end();
}

const DaemonArguments& DaemonArguments::process() {
    static const ProcessDaemonArguments arguments;
    return arguments;
}

}  // namespace quillmar::hardware
