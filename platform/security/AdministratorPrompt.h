#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/CancelSignal.h"

namespace quillmar::platform {

// One program to run as root once an administrator has agreed. The program and its arguments
// stay an argument list all the way: nothing is joined into shell text on the way.
struct AdministratorRequest {
    std::string executable;  // a Mac path; the prompt resolves it where the tools live
    std::vector<std::string> arguments;
    std::string prompt;  // why the password is asked for, shown where the system lets us
    // Once given, a prompt still waiting for the administrator is dismissed (the answer is
    // `cancelled`); a program root already runs is left to finish.
    std::shared_ptr<const CancelSignal> cancellation = nullptr;

    // What is asked; who may call it off is not part of it.
    bool operator==(const AdministratorRequest& other) const {
        return executable == other.executable && arguments == other.arguments && prompt == other.prompt;
    }
};

// Asks an administrator for the right to run one program as root, and runs it.
class AdministratorPrompt {
public:
    struct Outcome {
        enum class Status {
            completed,   // the program ran; see `exitStatus`
            cancelled,   // the administrator dismissed the prompt or was not authorised: nothing ran
            notStarted,  // the prompt itself could not be started or did not finish
        };
        Status status = Status::notStarted;
        int exitStatus = -1;
        std::string standardOutput;
        // The program's, or why the prompt could not run it.
        std::string standardError;

        bool succeeded() const { return status == Status::completed && exitStatus == 0; }
    };

    virtual ~AdministratorPrompt() = default;
    virtual Outcome run(const AdministratorRequest& request) = 0;
};

}  // namespace quillmar::platform
