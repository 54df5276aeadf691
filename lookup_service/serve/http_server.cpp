#include "lookup_service/serve/http_server.h"

#include "lookup_service/serve/http_connection.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include <system_error>

namespace lookup {

using detail::Connection;
using detail::tcp;
namespace asio = boost::asio;
using boost::system::error_code;

struct HttpServer::Private : detail::ServerState
{
};

namespace {

// Socket calls fail with errno values; std::error_code compares them with std::errc.
std::system_error listenError(const error_code& ec, const std::string& what)
{
    return std::system_error(std::error_code(ec.value(), std::system_category()), what);
}

} // namespace

namespace detail {

void ServerState::accept()
{
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory) {
            // Out of descriptors: trying again at once would spin.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        if (!ec) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            try {
                std::make_shared<Connection>(*this, std::move(socket))->start();
            } catch (...) {
                // Out of memory: this connection is dropped, accepting goes on.
            }
        }
        if (open.load() < options.maxConnections) {
            accept();
            return;
        }
        // Full: the backlog holds new connections, without descriptors, until one closes.
        acceptPaused.store(true);
        if (open.load() < options.maxConnections)
            resumeAccept();
    });
}

void ServerState::resumeAccept()
{
    if (acceptPaused.exchange(false) && acceptor.is_open())
        accept();
}

void ServerState::connectionClosed() noexcept
{
    open.fetch_sub(1);
    if (!acceptPaused.load() || stopping.load())
        return;
    try {
        asio::post(ioc, [this] { resumeAccept(); });
    } catch (...) {
        // Accepting resumes with the next connection that closes.
    }
}

} // namespace detail

HttpServer::HttpServer(ServerOptions options, ReaderFactory readers, Handler handler)
    : m_d(std::make_unique<Private>())
{
    m_d->options = std::move(options);
    m_d->readers = std::move(readers);
    m_d->handler = std::move(handler);
}

HttpServer::~HttpServer()
{
    stop();
    if (m_d->pool)
        m_d->pool->stop();
    error_code ignored;
    m_d->acceptor.close(ignored);
}

void HttpServer::start()
{
    const ServerOptions& o = m_d->options;
    const std::string where = o.address + ":" + std::to_string(o.port);
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(o.address, ec);
    if (ec)
        throw listenError(ec, "Cannot listen on " + where + ": not an IP address");
    const tcp::endpoint endpoint(address, o.port);
    tcp::acceptor& acceptor = m_d->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        throw listenError(ec, "Cannot listen on " + where);
    }
    m_d->port = acceptor.local_endpoint().port();
    m_d->pool = std::make_unique<WorkerPool>(o.workers, m_d->readers);
    m_d->accept();
}

unsigned short HttpServer::port() const
{
    return m_d->port;
}

void HttpServer::run()
{
    while (!m_d->stopping.load()) {
        try {
            m_d->ioc.run();
            return;
        } catch (...) {
            // A handler failed (out of memory); its connection is gone, the others go on.
        }
    }
}

void HttpServer::stop()
{
    m_d->stopping.store(true);
    m_d->ioc.stop();
}

} // namespace lookup
