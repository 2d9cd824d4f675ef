#pragma once

#include <exception>
#include <string>

namespace quillmar::update {

// A failure of the file system or of starting a process, as the installer passes it on:
// POSIX errors carry errno; file errors carry the platform's file-error code (the numbers of
// the Mac's Cocoa file errors, which callers and logs compare).
class UpdateFileError : public std::exception {
public:
    enum class Domain { posix, file, process };

    enum FileCode : int {
        noSuchFile = 4,
        readUnknown = 256,
        readCorruptFile = 259,
        writeUnknown = 512,
        writeNoPermission = 513,
        featureUnsupported = 3328,  // an item of a kind the operation cannot handle
    };

    // errno, with the text the caller gives ("failed to publish update transaction marker").
    static UpdateFileError posix(int errorNumber, std::string description);
    static UpdateFileError file(FileCode code, std::string description);
    // The process could not be set up or started, or its output not read back.
    static UpdateFileError process(std::string description);

    Domain domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    UpdateFileError(Domain domain, int code, std::string description)
        : domain_(domain), code_(code), description_(std::move(description)) {}

    Domain domain_;
    int code_;
    std::string description_;
};

}  // namespace quillmar::update
