#pragma once

// A small world for discovery on loopback, 127.0.0.8/29: TLS servers with certificates made
// here, a DNS responder that knows their names, PTR records, and a port that refuses.
//
//   .8   SAN a.test, b.test, ptr8.test, "not a name!", IP 127.0.0.8; PTR ptr8.test
//   .9   SAN elsewhere.test (points at .200), nowhere.test (NXDOMAIN)
//   .10  SAN *.wild.test
//   .11  no SAN, CN cn.test
//   .12  takes the connection, never answers the handshake
//   .13  nothing listens; PTR moved13.test, which points at .99
//   .14  nothing listens; PTR host14.test
//   .15  nothing listens, no PTR
//
// Confirmed: a.test, b.test, wild.test, cn.test (tls), ptr8.test, host14.test (ptr).

#include "lookup_service/discover/tests/loopback_tls_server.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tls_test {

class DiscoveryScene final
{
public:
    static constexpr const char* kRange = "127.0.0.8/29";

    DiscoveryScene()
        : m_key(makeKey()), m_tls(sites(m_key.get()), m_key.get()),
          m_dns([this](const std::string& name) { return answer(name); })
    {
        setAddress("a.test", "127.0.0.8");
        setAddress("b.test", "127.0.0.8");
        setAddress("ptr8.test", "127.0.0.8");
        setAddress("elsewhere.test", "127.0.0.200");
        setAddress("wild.test", "127.0.0.10");
        setAddress("cn.test", "127.0.0.11");
        setAddress("moved13.test", "127.0.0.99");
        setAddress("host14.test", "127.0.0.14");
    }

    std::uint16_t tlsPort() const { return m_tls.port(); }
    std::uint16_t refusingPort() const { return m_refusing.port(); }
    std::string ports() const
    {
        return std::to_string(tlsPort()) + "," + std::to_string(refusingPort());
    }
    std::string dnsServer() const { return m_dns.address(); }
    const dns_test::LoopbackDnsServer& dns() const { return m_dns; }
    const LoopbackTlsServer& tls() const { return m_tls; }

    // Where a name points from now on; "" for NXDOMAIN.
    void setAddress(const std::string& name, const std::string& address)
    {
        const std::lock_guard lock(m_mutex);
        m_addresses[name] = address;
    }

private:
    static std::vector<TlsSite> sites(EVP_PKEY* key)
    {
        std::vector<TlsSite> sites;
        const auto site = [&](const char* address, CertificateFields fields) {
            sites.push_back({address, makeCertificate(fields, key)});
        };
        site("127.0.0.8", {{"a.test", "b.test", "ptr8.test", "not a name!"}, {"127.0.0.8"}, ""});
        site("127.0.0.9", {{"elsewhere.test", "nowhere.test"}, {}, ""});
        site("127.0.0.10", {{"*.wild.test"}, {}, ""});
        site("127.0.0.11", {{}, {}, "cn.test"});
        sites.push_back({"127.0.0.12", nullptr});
        return sites;
    }

    dns_test::DnsReply answer(const std::string& name)
    {
        dns_test::DnsReply reply;
        static const std::map<std::string, std::string> pointers = {
            {"8.0.0.127.in-addr.arpa", "ptr8.test"},
            {"13.0.0.127.in-addr.arpa", "moved13.test"},
            {"14.0.0.127.in-addr.arpa", "host14.test"},
        };
        if (const auto pointer = pointers.find(name); pointer != pointers.end()) {
            reply.pointers = {pointer->second};
            return reply;
        }
        const std::lock_guard lock(m_mutex);
        const auto address = m_addresses.find(name);
        if (address == m_addresses.end() || address->second.empty())
            reply.kind = dns_test::DnsReply::Kind::NxDomain;
        else
            reply.addresses = {address->second};
        return reply;
    }

    Key m_key;
    LoopbackTlsServer m_tls;
    RefusingPort m_refusing;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_addresses;
    dns_test::LoopbackDnsServer m_dns;
};

} // namespace tls_test
