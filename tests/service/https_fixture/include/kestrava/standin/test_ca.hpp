// A throw-away certificate authority and one server certificate signed by it (P-256, a day of
// validity), made with OpenSSL for the fixture server and the stand-in's HTTPS listener.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrava::standin {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct TestCertificates {
    KeyPtr ca_key;
    CertPtr ca_cert;
    KeyPtr server_key;
    CertPtr server_cert;
};

// A server certificate for `hosts`, 127.0.0.1 and ::1.
[[nodiscard]] std::expected<TestCertificates, std::string> make_test_certificates(
    const std::vector<std::string>& hosts);
// Writes `cert` as PEM to `path`.
[[nodiscard]] std::expected<void, std::string> write_pem(X509* cert, const std::filesystem::path& path);

}  // namespace kestrava::standin
