#pragma once

// One TLS handshake, non-blocking, driven by its owner's poll loop: connect to address:port,
// send a ClientHello without SNI, and keep the leaf certificate the server presents. Nothing is
// verified: only the names are wanted.

#include <chrono>
#include <cstdint>
#include <memory>

#include <poll.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace lookup {

// The client settings of every handshake: no verification, old protocol versions and weak
// keys accepted, no session cache, small buffers.
class TlsClientContext final
{
public:
    TlsClientContext(); // throws std::runtime_error when OpenSSL cannot make one
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;
    SSL_CTX* get() const { return m_context; }

private:
    SSL_CTX* m_context;
};

class TlsProbe final
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome
    {
        Pending,
        Certificate,     // certificate() holds the leaf
        Refused,         // the connection was refused or the address is unreachable
        Timeout,         // no certificate before the deadline
        HandshakeFailed, // the server spoke no TLS we take, or hung up
    };

    TlsProbe(const TlsClientContext& context, std::uint32_t address, std::uint16_t port,
             Clock::time_point deadline);
    ~TlsProbe();
    TlsProbe(const TlsProbe&) = delete;
    TlsProbe& operator=(const TlsProbe&) = delete;

    // What to poll for while pending.
    pollfd watch() const { return {m_fd, m_events, 0}; }
    Clock::time_point deadline() const { return m_deadline; }
    // After poll: moves the handshake on. Past the deadline it ends as a time-out.
    void advance(short revents, Clock::time_point now);
    Outcome outcome() const { return m_outcome; }
    const X509* certificate() const;
    std::uint16_t port() const { return m_port; }

private:
    void fail(Outcome outcome);
    void handshake();

    SSL* m_ssl = nullptr;
    int m_fd = -1;
    short m_events = POLLOUT;
    bool m_connected = false;
    std::uint16_t m_port;
    Clock::time_point m_deadline;
    Outcome m_outcome = Outcome::Pending;
};

} // namespace lookup
