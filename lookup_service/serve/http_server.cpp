#include "lookup_service/serve/http_server.h"

#include "lookup_service/serve/http_connection.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <system_error>

#include <sys/resource.h>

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

// Descriptors beyond the connections': the listening socket, the store, the log.
constexpr std::size_t kSpareFds = 64;

// Raises the soft limit towards what is wanted, as far as the hard limit lets it.
std::size_t descriptorLimit(std::size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t raised =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        rlimit wider = limit;
        wider.rlim_cur = raised;
        if (::setrlimit(RLIMIT_NOFILE, &wider) == 0)
            limit.rlim_cur = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : std::size_t(limit.rlim_cur);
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
            // Out of descriptors: a connection that can be spared gives one back; else
            // trying again at once would spin.
            if (makeRoom(table->size())) {
                accept();
                return;
            }
            acceptPaused.store(true);
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](error_code waitError) {
                if (!waitError)
                    resumeAccept();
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
        acceptWhileRoom();
    });
}

void ServerState::acceptWhileRoom()
{
    // Room is made before the table is full, so that a newcomer finds a slot at once.
    const std::size_t max = options.maxConnections;
    makeRoom(max - max / 16);
    if (table->size() < max) {
        accept();
        return;
    }
    // Full of connections none of which may go yet: the backlog holds newcomers until one
    // closes, goes idle or overstays its header grace.
    acceptPaused.store(true);
    if (table->size() < max)
        resumeAccept();
}

bool ServerState::makeRoom(std::size_t below)
{
    const auto now = ConnectionTable::Clock::now();
    while (table->size() >= below) {
        ConnectionTable::Clock::time_point retry;
        Connection* victim = table->victim(now, retry);
        if (!victim) {
            if (retry != ConnectionTable::Clock::time_point::max()) {
                acceptRetry.expires_at(retry);
                acceptRetry.async_wait([this](error_code waitError) {
                    if (!waitError)
                        resumeAccept();
                });
            }
            return false;
        }
        victim->evict();
    }
    return true;
}

void ServerState::resumeAccept()
{
    if (acceptPaused.exchange(false) && acceptor.is_open())
        acceptWhileRoom();
}

std::optional<std::uint64_t> ServerState::storeGeneration()
{
    const auto now = std::chrono::steady_clock::now();
    try {
        if (!generationReader) {
            if (now < nextReaderTry)
                return std::nullopt;
            generationReader = readers();
        }
        return generationReader->generation();
    } catch (...) {
        // The store cannot be read now: pages go through the workers, which say why.
        generationReader.reset();
        nextReaderTry = now + std::chrono::seconds(1);
        return std::nullopt;
    }
}

void ServerState::roomMayHaveOpened() noexcept
{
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
    std::vector<std::string> hosts = m_d->options.allowedHosts;
    hosts.push_back(m_d->options.address);
    m_d->hosts = HostAllowList(hosts);
    m_d->table = std::make_unique<detail::ConnectionTable>(m_d->options.maxConnectionsPerClient,
                                                           m_d->options.headerGrace);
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
    // A table larger than the descriptors would never fill: accepting would fail first.
    const std::size_t fds = descriptorLimit(o.maxConnections + kSpareFds);
    m_d->options.maxConnections =
        std::clamp<std::size_t>(fds - std::min(fds, kSpareFds), 1, o.maxConnections);
    if (o.pageCacheBytes > 0)
        m_d->cache = std::make_unique<PageCache>(o.pageCacheBytes);
    m_d->pool = std::make_unique<WorkerPool>(o.workers, m_d->readers);
    m_d->accept();
}

unsigned short HttpServer::port() const
{
    return m_d->port;
}

std::uint64_t HttpServer::pageCacheHits() const
{
    return m_d->cache ? m_d->cache->hits() : 0;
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
