/*
 * Guards a replaceable argument list with a mutex; readers receive their own copy, so a later
 * replacement never alters a list already handed out.
 */
#include "daemon/hardware/ListDaemonArguments.h"

namespace quillmar::hardware {

ListDaemonArguments::ListDaemonArguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

std::vector<std::string> ListDaemonArguments::arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}

void ListDaemonArguments::setArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
}

}  // namespace quillmar::hardware
