#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "Quillmar/Power/JsonLinesFile.h"

namespace quillmar::power {

// Follows a JSON-lines file that grows at its end: the first read takes the file as
// JsonLinesFile does (within its limits), and each later one only the complete lines added
// since, so a long history costs its new lines, not its length. A file replaced by another
// (a rewrite renamed into place), cut shorter, or grown by more than the limit in one go is
// read again from the start (or its newest end), and the read says so. A last line without
// its line feed is left for the read after the writer finishes it. Not thread-safe: one
// caller, or one serial queue.
class JsonLinesTail {
public:
    struct Update {
        JsonLinesFile::Status status = JsonLinesFile::Status::missing;
        // The values are the file's from its start (or newest end): what the caller held of it
        // no longer counts. Always so unless the file was read before and only grew.
        bool restarted = true;
        JsonLinesFile::Contents lines;  // its status is `status`
        // Whether the file's last byte is a line feed (an empty file counts as ending in one):
        // a writer that appends after a cut line ends that line first.
        bool endsWithLineFeed = true;
    };

    explicit JsonLinesTail(std::filesystem::path path, JsonLinesFile::Limits limits = {});

    Update read();
    // The next read starts from the beginning.
    void forget() { known_ = false; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    JsonLinesFile::Limits limits_;
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t consumed_ = 0;  // bytes up to and with the last line feed read
    bool endsWithLineFeed_ = true;
};

}  // namespace quillmar::power
