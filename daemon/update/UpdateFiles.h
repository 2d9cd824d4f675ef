#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::update {

// File chores shared by the installer's stores.
class UpdateFiles {
public:
    struct ReadResult {
        std::optional<std::string> data;
        bool missing = false;
        int errorNumber = 0;
    };

    // Reads a regular file whole through one descriptor, refusing a link at the last component
    // and never blocking on a FIFO; longer than `maxBytes` is a failure.
    static ReadResult read(const std::filesystem::path& path, std::size_t maxBytes);
    // The file read so as `Record::decode` makes it; nothing when it cannot be read or decoded.
    template <class Record>
    static std::optional<Record> readRecord(const std::filesystem::path& path, std::size_t maxBytes) {
        auto read = UpdateFiles::read(path, maxBytes);
        if (!read.data) return std::nullopt;
        return Record::decode(*read.data);
    }

    // Creates the folder with `mode` and any missing parents with 0755 (so a root-only leaf
    // does not close the shared folders above it), then sets the leaf's mode to `mode` again.
    // Throws UpdateFileError (file domain) on failure.
    static void createFolder(const std::filesystem::path& folder, mode_t mode);

    static bool exists(const std::filesystem::path& path);  // without following a last link

    // Durable writes: each flushes to the storage medium before the installer relies on it,
    // and throws UpdateFileError when it cannot. A tree is flushed inside out, every folder
    // after everything in it; links are left as they are.
    static void syncFile(const std::filesystem::path& file);
    static void syncDirectory(const std::filesystem::path& folder);
    static void syncTree(const std::filesystem::path& location);

    // Removes a private work folder with everything in it when the scope ends.
    class RemoveOnExit {
    public:
        explicit RemoveOnExit(std::filesystem::path folder) : folder_(std::move(folder)) {}
        ~RemoveOnExit() {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
        RemoveOnExit(const RemoveOnExit&) = delete;
        RemoveOnExit& operator=(const RemoveOnExit&) = delete;

    private:
        std::filesystem::path folder_;
    };
    static std::string lowercase(std::string text);
};

}  // namespace quillmar::update
