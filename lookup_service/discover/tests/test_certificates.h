#pragma once

// Certificates made for tests: one P-256 key, certificates with the names asked for, as
// OpenSSL objects and as DER.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tls_test {

struct CertificateFields
{
    std::vector<std::string> dnsNames; // subjectAltName dNSName entries, written as given
    std::vector<std::string> ipNames;  // subjectAltName iPAddress entries, dotted quads
    std::string commonName;            // "" for none
};

struct X509Free
{
    void operator()(X509* certificate) const;
};
struct KeyFree
{
    void operator()(EVP_PKEY* key) const;
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key makeKey();
// Self-signed with key; throws std::runtime_error when OpenSSL refuses.
Certificate makeCertificate(const CertificateFields& fields, EVP_PKEY* key);
std::vector<std::uint8_t> derOf(const X509& certificate);

} // namespace tls_test
