// X.509 v3 certificates built field by field with libcrypto.
#include "kestrava/standin/test_ca.hpp"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace kestrava::standin {

namespace {

// Builds a two-certificate chain: a self-signed authority and a server certificate signed with its
// key. make_test_certificates makes both keys, then calls make_cert for the authority first, since
// the server's call needs that certificate as issuer; make_cert hands each extension text to
// add_extension. A failure comes back as false or null and becomes an error text, while the owning
// pointers free what was already made.
bool add_extension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
    X509_EXTENSION_free(ext);
    return ok;
}

// A null issuer means self-signed; issuer_key must then be the subject's own key.
CertPtr make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                  long serial, const std::vector<std::pair<int, std::string>>& extensions) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    // The version field counts from zero: 2 means v3, which extensions need.
    if (X509_set_version(x, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), serial) != 1)
        return nullptr;
    // Starts an hour back, which tolerates a client clock slightly behind; the end is 86400
    // seconds from now, so the span is 25 hours.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    if (X509_set_pubkey(x, subject_key) != 1) return nullptr;
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    if (X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) != 1) return nullptr;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    // Order matters: the authority's key identifier is taken from its own subject key identifier,
    // which must already be there.
    for (const auto& [nid, value] : extensions) {
        if (!add_extension(x, ctx, nid, value)) return nullptr;
    }
    // Comes last because the signature covers the fields and extensions set above.
    if (X509_sign(x, issuer_key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

}  // namespace

std::expected<TestCertificates, std::string> make_test_certificates(const std::vector<std::string>& hosts) {
    TestCertificates out;
    out.ca_key.reset(EVP_EC_gen("P-256"));
    out.server_key.reset(EVP_EC_gen("P-256"));
    if (!out.ca_key || !out.server_key) return std::unexpected(std::string("could not make the test keys"));
    out.ca_cert = make_cert(out.ca_key.get(), "Kestrava test authority", nullptr, out.ca_key.get(), 1,
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid:always"}});
    if (!out.ca_cert) return std::unexpected(std::string("could not make the test authority"));
    std::string names;
    for (const auto& h : hosts) names += "DNS:" + h + ",";
    names += "IP:127.0.0.1,IP:::1";
    out.server_cert = make_cert(out.server_key.get(), hosts.empty() ? "localhost" : hosts.front().c_str(),
                                out.ca_cert.get(), out.ca_key.get(), 2,
                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"},
                                 {NID_subject_alt_name, names}});
    if (!out.server_cert) return std::unexpected(std::string("could not make the server certificate"));
    return out;
}

std::expected<void, std::string> write_pem(X509* cert, const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return std::unexpected("cannot write " + path.string());
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose runs first in the test, so the file is closed even after a failed write, and an error
    // while flushing counts as a failure.
    if (std::fclose(f) != 0 || !ok) return std::unexpected("cannot write " + path.string());
    return {};
}

}  // namespace kestrava::standin
