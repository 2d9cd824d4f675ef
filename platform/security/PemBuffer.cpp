/*
 * Owns OpenSSL memory BIOs and frees them with their holder; one kind reads the caller's text in
 * place, the other collects what is written.
 */
#include "platform/security/PemBuffer.h"

#include <openssl/bio.h>

namespace quillmar::platform {

void PemBuffer::Free::operator()(BIO* bio) const {
    BIO_free(bio);
}

PemBuffer PemBuffer::reading(std::string_view pem) {
    return PemBuffer(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

PemBuffer PemBuffer::writing() {
    return PemBuffer(BIO_new(BIO_s_mem()));
}

std::string PemBuffer::text() const {
    char* data = nullptr;
    // Points into the BIO's own memory, hence the copy below.
    const long length = bio_ ? BIO_get_mem_data(bio_.get(), &data) : 0;
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace quillmar::platform
