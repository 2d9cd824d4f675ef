#pragma once

#include <string>

namespace quillmar::hardware {

// Why the disk-eject-warning preference could not be read or written.
struct DiskEjectWarningPreferenceError {
    enum class Kind {
        invalidPropertyList,  // the file's top level is not a dictionary with text keys
        readbackMismatch,     // after a write the file does not hold the value just written
        platform,             // reading, parsing, serialising, writing or replacing the file failed
        unsupported,          // this system shows no such warning: nothing reads the file here
    };

    Kind kind = Kind::platform;
    std::string detail;  // the platform's reason, for Kind::platform

    static DiskEjectWarningPreferenceError invalidPropertyList() { return {Kind::invalidPropertyList, {}}; }
    static DiskEjectWarningPreferenceError readbackMismatch() { return {Kind::readbackMismatch, {}}; }
    static DiskEjectWarningPreferenceError platform(std::string detail) { return {Kind::platform, std::move(detail)}; }
    static DiskEjectWarningPreferenceError unsupported() { return {Kind::unsupported, {}}; }

    std::string description() const;
};

}  // namespace quillmar::hardware
