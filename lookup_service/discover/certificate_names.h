#pragma once

// The DNS names a TLS certificate is for, as candidates for its address: the subject
// alternative names of type dNSName, or the subject's common name where there are none
// (RFC 6125, section 6.4.4). A wildcard "*.example.com" gives "example.com", the one name under
// it that is known to exist. Bounded: a certificate may carry any number of names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct x509_st X509;

namespace lookup {

inline constexpr std::size_t kMaxCertificateNames = 1000;

struct CertificateNames
{
    std::vector<std::string> names; // normalised, without repeats, in certificate order
    std::int64_t wildcards = 0;     // of the names, those given as "*.name"
    std::int64_t rejected = 0;      // entries that are not host names
    std::int64_t overLimit = 0;     // entries past the limit, not looked at
};

CertificateNames certificateNames(const X509& certificate,
                                  std::size_t limit = kMaxCertificateNames);

// The same from a certificate's DER bytes; nullopt when they are not a certificate.
std::optional<CertificateNames> certificateNamesOfDer(std::span<const std::uint8_t> der,
                                                      std::size_t limit = kMaxCertificateNames);

} // namespace lookup
