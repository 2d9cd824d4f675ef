#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// Streaming SHA-256 (OpenSSL). Digests are written as 64 lower-case hexadecimal digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // Ends the computation; the object cannot be updated afterwards.
    std::string finishHex();

    static std::string hexOf(std::string_view data);

    // Reads the open file from its first byte to its end (pread, so the descriptor's offset
    // does not matter) in 1 MiB chunks. Absent on a read error; `bytesRead` gets the length.
    static std::optional<std::string> hexOfDescriptor(int fd, std::uint64_t* bytesRead = nullptr,
                                                      std::string* error = nullptr);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quillmar::platform
