#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct bio_st BIO;

namespace quillmar::platform {

// An OpenSSL memory buffer that a key's PEM text is read from or written to.
class PemBuffer {
public:
    // A key file holds one PEM block of a few hundred bytes; a larger file is not a key.
    static constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;

    // Over the caller's text, which must outlive the buffer.
    static PemBuffer reading(std::string_view pem);
    static PemBuffer writing();

    BIO* get() const { return bio_.get(); }
    explicit operator bool() const { return bio_ != nullptr; }
    // What has been written to the buffer.
    std::string text() const;

private:
    struct Free {
        void operator()(BIO* bio) const;
    };
    explicit PemBuffer(BIO* bio) : bio_(bio) {}

    std::unique_ptr<BIO, Free> bio_;
};

}  // namespace quillmar::platform
