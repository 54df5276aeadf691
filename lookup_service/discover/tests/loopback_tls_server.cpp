#include "lookup_service/discover/tests/loopback_tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tls_test {

struct LoopbackTlsServer::Client
{
    int fd = -1;
    SSL* ssl = nullptr; // null: a silent site's connection, held open
    short events = POLLIN;
};

namespace {

int listenOn(const std::string& address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("loopback TLS server: socket: ") +
                                 std::strerror(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, 1024) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t portOf(int fd)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

void closeClient(SSL* ssl, int fd)
{
    if (ssl)
        SSL_free(ssl);
    ::close(fd);
}

} // namespace

LoopbackTlsServer::LoopbackTlsServer(std::vector<TlsSite> sites, EVP_PKEY* key)
    : m_sites(std::move(sites))
{
    for (const TlsSite& site : m_sites) {
        SSL_CTX* context = nullptr;
        if (site.certificate) {
            context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(context, site.certificate.get());
            SSL_CTX_use_PrivateKey(context, key);
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            SSL_CTX_set_num_tickets(context, 0);
        }
        m_contexts.push_back(context);
    }
    // The first address picks the port; the others must have it free as well.
    bool bound = false;
    for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
        const int first = listenOn(m_sites.at(0).address, 0);
        if (first < 0)
            throw std::runtime_error("loopback TLS server: cannot listen on " + m_sites[0].address);
        m_port = portOf(first);
        ::close(first);
        bound = bindAll(m_port);
    }
    if (!bound)
        throw std::runtime_error("loopback TLS server: no port free on every address");
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { serve(); });
}

bool LoopbackTlsServer::bindAll(std::uint16_t port)
{
    for (const TlsSite& site : m_sites) {
        const int fd = listenOn(site.address, port);
        if (fd < 0) {
            for (const int listener : m_listeners)
                ::close(listener);
            m_listeners.clear();
            return false;
        }
        m_listeners.push_back(fd);
    }
    return true;
}

LoopbackTlsServer::~LoopbackTlsServer()
{
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0)
        std::perror("loopback TLS server: wake");
    m_thread.join();
    ::close(m_wake);
    for (const int fd : m_listeners)
        ::close(fd);
    for (SSL_CTX* context : m_contexts)
        SSL_CTX_free(context);
}

void LoopbackTlsServer::serve()
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({m_wake, POLLIN, 0});
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
            fds.push_back({m_listeners[i], POLLIN, 0});
        for (const Client& client : clients)
            fds.push_back({client.fd, client.events, 0});
        if ((::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) || fds[0].revents)
            break;
        const std::size_t clientsBefore = clients.size();
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            if (!fds[1 + i].revents)
                continue;
            for (;;) {
                const int fd =
                    ::accept4(m_listeners[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                Client client{fd, nullptr, POLLRDHUP};
                if (m_contexts[i]) {
                    client.ssl = SSL_new(m_contexts[i]);
                    SSL_set_fd(client.ssl, fd);
                    SSL_set_accept_state(client.ssl);
                    client.events = POLLIN;
                } else {
                    ++m_silent; // read nothing, answer nothing, until the client gives up
                }
                clients.push_back(client);
            }
        }
        const std::size_t base = 1 + m_listeners.size();
        for (std::size_t i = 0; i < clientsBefore; ++i) {
            Client& client = clients[i];
            const short revents = fds[base + i].revents;
            if (!revents)
                continue;
            const short gone = POLLHUP | POLLERR | (client.ssl ? 0 : POLLRDHUP);
            if (!client.ssl || (revents & gone)) {
                if (revents & gone) {
                    closeClient(client.ssl, client.fd);
                    client.fd = -1;
                }
                continue;
            }
            const int result = SSL_do_handshake(client.ssl);
            const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(client.ssl, result);
            if (error == SSL_ERROR_WANT_READ) {
                client.events = POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                client.events = POLLOUT;
            } else {
                if (result == 1) {
                    ++m_handshakes;
                    SSL_shutdown(client.ssl);
                }
                ERR_clear_error();
                closeClient(client.ssl, client.fd);
                client.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
    }
    for (const Client& client : clients)
        closeClient(client.ssl, client.fd);
}

RefusingPort::RefusingPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("refusing port: cannot bind");
    m_port = portOf(m_fd);
}

RefusingPort::~RefusingPort()
{
    ::close(m_fd);
}

} // namespace tls_test
