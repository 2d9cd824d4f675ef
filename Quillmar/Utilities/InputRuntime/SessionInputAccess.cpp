/*
 * Passes the question to the event system on each call and stores no answer.
 */
#include "Quillmar/Utilities/InputRuntime/SessionInputAccess.h"

#include "platform/input/InputEventSystem.h"

namespace quillmar::utilities::input {

bool SessionInputAccess::trusted() {
    return events_.isTrustedForInput();
}

}  // namespace quillmar::utilities::input
