/*
 * Builds a self-signed P-256 root certificate with OpenSSL and signs server certificates with its
 * key. The constructor writes the root's certificate to disk as PEM, while its key stays in memory
 * behind `keys_` for `issue` to sign with. Both follow the same order: fill in the certificate,
 * set its issuer, add the extensions and sign last, because the signature covers all that came
 * before. One counter supplies the serial numbers, so the root takes 1 and the first issued
 * certificate 2.
 */
#include "tests/support/ThrowawayCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace quillmar::testing {
namespace {

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("could not make a key");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    // Some values are computed from the certificates in the context: "hash" digests the subject's
    // public key, so the key must be set before this is called.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) throw std::runtime_error("bad certificate extension " + value);
    // X509_add_ext stores a copy, at the end for -1, so the extension made here is still ours to
    // free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that carries extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Valid from an hour ago until a day ahead, so a peer whose clock runs a little behind accepts
    // it too.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return certificate;
}

std::string pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied out before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher given, the key is written unencrypted and needs no passphrase to load.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

struct ThrowawayCertificateAuthority::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

ThrowawayCertificateAuthority::ThrowawayCertificateAuthority(const std::filesystem::path& folder)
    : keys_(new Keys), certificateFile_(folder / "test-ca.pem") {
    keys_->key = newKey();
    keys_->certificate = newCertificate(keys_->key, "Quillmar test authority", serial_++);
    // Issuer and subject are the same name, which makes this a root.
    X509_set_issuer_name(keys_->certificate, X509_get_subject_name(keys_->certificate));
    addExtension(keys_->certificate, keys_->certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(keys_->certificate, keys_->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(keys_->certificate, keys_->certificate, NID_subject_key_identifier, "hash");
    X509_sign(keys_->certificate, keys_->key, EVP_sha256());
    std::filesystem::create_directories(folder);
    std::ofstream(certificateFile_) << pemOf(keys_->certificate);
}

ThrowawayCertificateAuthority::~ThrowawayCertificateAuthority() {
    X509_free(keys_->certificate);
    EVP_PKEY_free(keys_->key);
    delete keys_;
}

ThrowawayCertificateAuthority::IssuedCertificate ThrowawayCertificateAuthority::issue(
    const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
    EVP_PKEY* key = newKey();
    X509* certificate = newCertificate(key, dnsNames.empty() ? "server" : dnsNames.front(), serial_++);
    X509_set_issuer_name(certificate, X509_get_subject_name(keys_->certificate));
    std::string alternativeNames;
    for (const auto& name : dnsNames) alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& address : ipAddresses) alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + address;
    addExtension(certificate, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, keys_->certificate, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(certificate, keys_->certificate, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, keys_->certificate, NID_subject_alt_name, alternativeNames);
    // Signed with the authority's key; the new key only goes out with the result.
    X509_sign(certificate, keys_->key, EVP_sha256());
    IssuedCertificate issued{pemOf(certificate), pemOf(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return issued;
}

}  // namespace quillmar::testing
