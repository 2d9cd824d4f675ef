#pragma once

#include <string>
#include <vector>

namespace quillmar::recovery {

// Runs one program as root after the system's authorisation prompt. The program and its
// arguments are an argument list handed on unchanged: nothing is ever joined into shell text.
class PrivilegedCommand {
public:
    struct Outcome {
        enum class Status {
            completed,   // the program ran; see `exitStatus`
            cancelled,   // the user dismissed the prompt or was not authorised: nothing ran
            notStarted,  // the prompt itself could not be started or did not finish
        };
        Status status = Status::notStarted;
        int exitStatus = -1;
        std::string errorOutput;

        bool succeeded() const { return status == Status::completed && exitStatus == 0; }
    };

    virtual ~PrivilegedCommand() = default;
    // `program` is a Mac path; the implementation resolves it where the tools live.
    virtual Outcome run(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

}  // namespace quillmar::recovery
