#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::testing {

// A certificate authority made for one test and thrown away with it: its certificate in a
// PEM file a client can be told to trust, and server certificates it issues for the names and
// addresses the test serves under. Nothing the system trusts is touched.
class ThrowawayCertificateAuthority {
public:
    struct IssuedCertificate {
        std::string certificatePem;
        std::string privateKeyPem;
    };

    // Writes the authority's certificate to "<folder>/test-ca.pem".
    explicit ThrowawayCertificateAuthority(const std::filesystem::path& folder);
    ~ThrowawayCertificateAuthority();
    ThrowawayCertificateAuthority(const ThrowawayCertificateAuthority&) = delete;
    ThrowawayCertificateAuthority& operator=(const ThrowawayCertificateAuthority&) = delete;

    const std::filesystem::path& certificateFile() const { return certificateFile_; }

    // A server certificate for the DNS names and IP addresses given, signed by this authority.
    IssuedCertificate issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses);

private:
    struct Keys;
    Keys* keys_;
    std::filesystem::path certificateFile_;
    long serial_ = 1;
};

}  // namespace quillmar::testing
