#pragma once

// TLS servers for discovery's tests and benchmark: one listener per loopback address, all on
// one port from the system, served from one thread. Each address presents its own certificate,
// or accepts connections and never answers.

#include "lookup_service/discover/tests/test_certificates.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tls_test {

struct TlsSite
{
    std::string address;     // 127.x.y.z
    Certificate certificate; // null: the connection is taken and never answered
};

class LoopbackTlsServer final
{
public:
    // Throws std::runtime_error when no port is free on every address.
    LoopbackTlsServer(std::vector<TlsSite> sites, EVP_PKEY* key);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::int64_t handshakes() const { return m_handshakes; }
    // Connections taken on addresses that never answer.
    std::int64_t silentConnections() const { return m_silent; }

private:
    struct Client;
    void serve();
    bool bindAll(std::uint16_t port);

    std::vector<TlsSite> m_sites;
    std::vector<SSL_CTX*> m_contexts; // per site, null for a silent one
    std::vector<int> m_listeners;
    std::uint16_t m_port = 0;
    int m_wake = -1;
    std::atomic<std::int64_t> m_handshakes = 0;
    std::atomic<std::int64_t> m_silent = 0;
    std::thread m_thread;
};

// A port on 127.0.0.1 that is bound and not listening, so connections to it are refused; on
// other loopback addresses it is very likely free and refuses as well.
class RefusingPort final
{
public:
    RefusingPort();
    ~RefusingPort();
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace tls_test
