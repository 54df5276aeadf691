/*
 * Makes throwaway certificates for tests with OpenSSL. makeKey creates a P-256 key,
 * makeCertificate builds a self-signed version-3 certificate with the requested names and signs it
 * with that key, and derOf turns a certificate into DER bytes. The deleters let the Certificate
 * and Key aliases own and release the OpenSSL objects. makeCertificate only borrows the key, so
 * the caller's Key must outlive each call.
 */
#include "lookup_service/discover/tests/test_certificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <stdexcept>

namespace tls_test {

void X509Free::operator()(X509* certificate) const
{
    X509_free(certificate);
}

void KeyFree::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

Key makeKey()
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("test certificates: no P-256 key");
    return key;
}

Certificate makeCertificate(const CertificateFields& fields, EVP_PKEY* key)
{
    Certificate certificate(X509_new());
    X509* x = certificate.get();
    // The value 2 encodes X.509 version 3, which extensions such as subjectAltName require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from one hour before now until one day after, so the certificate is already valid when
    // a test reads it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("quorvel test"), -1, -1, 0);
    if (!fields.commonName.empty()) {
        // The length is passed explicitly rather than -1, so the common name is taken byte for
        // byte from the string.
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(fields.commonName.data()),
                                   int(fields.commonName.size()), -1, 0);
    }
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(x, subject);
    X509_set_pubkey(x, key);
    // Without any DNS or IP name, no subjectAltName extension is written at all.
    if (!fields.dnsNames.empty() || !fields.ipNames.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const std::string& dns : fields.dnsNames) {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            ASN1_STRING_set(text, dns.data(), int(dns.size()));
            GENERAL_NAME* name = GENERAL_NAME_new();
            // set0 hands text to name, and the push hands name to the stack, so freeing the stack
            // below releases every entry.
            GENERAL_NAME_set0_value(name, GEN_DNS, text);
            sk_GENERAL_NAME_push(names, name);
        }
        for (const std::string& ip : fields.ipNames) {
            in_addr address{};
            inet_pton(AF_INET, ip.c_str(), &address);
            ASN1_OCTET_STRING* bytes = ASN1_OCTET_STRING_new();
            // The four bytes of the IPv4 address are stored in network order.
            ASN1_OCTET_STRING_set(bytes, reinterpret_cast<const unsigned char*>(&address), 4);
            GENERAL_NAME* name = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(name, GEN_IPADD, bytes);
            sk_GENERAL_NAME_push(names, name);
        }
        // The names are encoded into the certificate's extension, so the local stack can be freed
        // right after.
        X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    if (X509_sign(x, key, EVP_sha256()) == 0)
        throw std::runtime_error("test certificates: signing failed");
    return certificate;
}

std::vector<std::uint8_t> derOf(const X509& certificate)
{
    unsigned char* bytes = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free must
    // release it.
    const int length = i2d_X509(&certificate, &bytes);
    if (length <= 0)
        throw std::runtime_error("test certificates: no DER");
    std::vector<std::uint8_t> der(bytes, bytes + length);
    OPENSSL_free(bytes);
    return der;
}

} // namespace tls_test
