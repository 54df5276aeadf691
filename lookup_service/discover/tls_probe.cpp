/*
 * Runs non-blocking TLS probes. TlsClientContext holds one permissive SSL_CTX that all probes
 * share. Each TlsProbe opens a non-blocking socket, starts connect and attaches an SSL in client
 * state. The owner polls watch() and passes the revents and the time to advance, which confirms
 * the connection through SO_ERROR and then steps SSL_do_handshake, changing the events it asks
 * for, until the outcome is Certificate, Refused, Timeout or HandshakeFailed. Leaving Pending
 * closes the socket, but the SSL object is kept until destruction so certificate() can still read
 * the leaf.
 */
#include "lookup_service/discover/tls_probe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lookup {

TlsClientContext::TlsClientContext() : m_context(SSL_CTX_new(TLS_client_method()))
{
    if (!m_context)
        throw std::runtime_error("OpenSSL cannot make a TLS client context");
    // OpenSSL writes with write(): a server that hung up would end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // With SSL_VERIFY_NONE, self-signed, expired or mismatched certificates still complete the
    // handshake.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    // Old servers still name their hosts; level 0 takes their protocols, ciphers and keys.
    SSL_CTX_set_security_level(m_context, 0);
    SSL_CTX_set_min_proto_version(m_context, TLS1_VERSION);
    // With no session cache and no tickets, each handshake is a full one in which the server sends
    // its certificate.
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET);
    // Hundreds of handshakes at once: buffers only while they are in use.
    SSL_CTX_set_mode(m_context, SSL_MODE_RELEASE_BUFFERS);
}

TlsClientContext::~TlsClientContext()
{
    SSL_CTX_free(m_context);
}

TlsProbe::TlsProbe(const TlsClientContext& context, std::uint32_t address, std::uint16_t port,
                   Clock::time_point deadline)
    : m_port(port), m_deadline(deadline)
{
    // A socket that cannot be made is reported as Refused.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        fail(Outcome::Refused);
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error ends the probe
    // at once.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS) {
        fail(Outcome::Refused);
        return;
    }
    m_ssl = SSL_new(context.get());
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
        fail(Outcome::HandshakeFailed);
        return;
    }
    // In client state, the first SSL_do_handshake sends the ClientHello; no host name is set, so
    // no SNI is sent.
    SSL_set_connect_state(m_ssl);
}

TlsProbe::~TlsProbe()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_fd >= 0)
        ::close(m_fd);
}

const X509* TlsProbe::certificate() const
{
    // The pointer is valid only while this probe lives, because the SSL object keeps ownership of
    // it.
    return m_outcome == Outcome::Certificate ? SSL_get0_peer_certificate(m_ssl) : nullptr;
}

void TlsProbe::fail(Outcome outcome)
{
    m_outcome = outcome;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // OpenSSL's error queue is per thread, and SSL_get_error consults it, so leftovers from one
    // probe must not be read as another probe's failure.
    ERR_clear_error();
}

void TlsProbe::advance(short revents, Clock::time_point now)
{
    if (m_outcome != Outcome::Pending)
        return;
    // m_events starts as POLLOUT, so the first readiness means connect has finished; SO_ERROR
    // tells whether it succeeded.
    if (!m_connected && revents != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            fail(Outcome::Refused);
            return;
        }
        m_connected = true;
    }
    // With zero revents, poll reported nothing for this socket, so only the deadline is checked.
    if (m_connected && revents != 0)
        handshake();
    // The deadline is checked after the handshake step, so a handshake that completes in the same
    // call still counts.
    if (m_outcome == Outcome::Pending && now >= m_deadline)
        fail(Outcome::Timeout);
}

void TlsProbe::handshake()
{
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        // A completed handshake without a peer certificate counts as a failure.
        m_outcome =
            SSL_get0_peer_certificate(m_ssl) ? Outcome::Certificate : Outcome::HandshakeFailed;
        // The server may let go at once; no answer to the close is waited for.
        SSL_shutdown(m_ssl);
        ::close(m_fd);
        m_fd = -1;
        ERR_clear_error();
        return;
    }
    // WANT_READ or WANT_WRITE sets what the next watch() asks poll for; any other result ends the
    // probe.
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        m_events = POLLIN;
        break;
    case SSL_ERROR_WANT_WRITE:
        m_events = POLLOUT;
        break;
    default:
        fail(Outcome::HandshakeFailed);
        break;
    }
}

} // namespace lookup
