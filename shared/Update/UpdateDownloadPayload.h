#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "shared/Update/UpdateDownloadError.h"

namespace quillmar::shared {

// A complete download: the body in memory (no destination was given), or the destination file
// that now holds the whole body.
struct UpdateDownloadPayload {
    struct Data {
        std::string bytes;
    };
    struct File {
        std::filesystem::path url;
    };
    std::variant<Data, File> content;

    const std::string* data() const { return std::get_if<Data>(&content) ? &std::get<Data>(content).bytes : nullptr; }
    const std::filesystem::path* file() const {
        return std::get_if<File>(&content) ? &std::get<File>(content).url : nullptr;
    }
};

// Why a download did not complete: one of the transfer's own reasons, the server's error
// status, or the file system's error as it was raised (creating the folder, writing, flushing
// or closing the file).
using UpdateDownloadFailure = std::variant<UpdateDownloadError, UpdateDownloadHttpStatus, std::error_code>;

using UpdateDownloadResult = std::variant<UpdateDownloadPayload, UpdateDownloadFailure>;

}  // namespace quillmar::shared
