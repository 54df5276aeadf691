/*
 * Collects the host names a TLS certificate names: certificateNamesOfDer decodes DER bytes and
 * passes the certificate to certificateNames, which feeds each dNSName subject alternative name,
 * or, when there is none, each subject common name, to a NameCollector. The collector writes
 * straight into the caller's result, counting entries past the limit, entries the normaliser
 * refuses, and wildcards, and keeps each normalised name once, in the order met.
 */
#include "lookup_service/discover/certificate_names.h"

#include "lookup_service/import/domain_names.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace lookup {
namespace {

struct GeneralNamesFree
{
    // Lets unique_ptr release the decoded alternative-name stack together with its entries.
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// ASN.1 strings carry a length and need not end in a NUL, so the view takes its size from the
// string rather than from a terminator.
std::string_view textOf(const ASN1_STRING* text)
{
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
            std::size_t(ASN1_STRING_length(text))};
}

class NameCollector final
{
public:
    NameCollector(CertificateNames& out, std::size_t limit) : m_out(out), m_limit(limit) {}

    void add(std::string_view raw)
    {
        // The limit counts entries looked at, refused and repeated ones included: with limit 2 and
        // entries a, b, c, only c goes to overLimit.
        if (m_seen >= m_limit) {
            ++m_out.overLimit;
            return;
        }
        ++m_seen;
        // Only a leading "*." is taken off, so "*.example.com" is checked as "example.com"; an
        // asterisk anywhere else is left for the normaliser to judge.
        const bool wildcard = raw.starts_with("*.");
        if (wildcard)
            raw.remove_prefix(2);
        // A non-null return means the name was refused; on success m_name, reused as a buffer
        // across calls, holds the normalised form.
        if (normaliseNameInto(raw, m_name) != nullptr) {
            ++m_out.rejected;
            return;
        }
        // A repeat adds nothing and is not counted as a wildcard, so "*.a.test" after "a.test"
        // leaves wildcards unchanged.
        if (std::find(m_out.names.begin(), m_out.names.end(), m_name) != m_out.names.end())
            return;
        m_out.wildcards += wildcard ? 1 : 0;
        m_out.names.push_back(m_name);
    }

private:
    CertificateNames& m_out;
    std::size_t m_limit;
    std::size_t m_seen = 0;
    std::string m_name;
};

} // namespace

CertificateNames certificateNames(const X509& certificate, std::size_t limit)
{
    CertificateNames out;
    NameCollector names(out, limit);
    const std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> alternatives(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(&certificate, NID_subject_alt_name, nullptr, nullptr)));
    bool anyDns = false;
    const int count = alternatives ? sk_GENERAL_NAME_num(alternatives.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (name->type != GEN_DNS)
            continue;
        anyDns = true;
        names.add(textOf(name->d.dNSName));
    }
    // One dNSName entry, even a refused one, is enough to skip the common names.
    if (anyDns)
        return out;
    const X509_NAME* subject = X509_get_subject_name(&certificate);
    // Starting from -1 finds the first common name, and each later search starts after the last
    // one found, so every common name is taken.
    for (int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) {
        names.add(textOf(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at))));
    }
    return out;
}

std::optional<CertificateNames> certificateNamesOfDer(std::span<const std::uint8_t> der,
                                                      std::size_t limit)
{
    const unsigned char* next = der.data();
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &next, long(der.size())), X509_free);
    // Bytes that do not decode as a certificate give nullopt instead of an empty result.
    if (!certificate)
        return std::nullopt;
    return certificateNames(*certificate, limit);
}

} // namespace lookup
