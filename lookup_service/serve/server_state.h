#pragma once

// The server's inside: what its connections share. Only the server and its connections use
// this header.

#include "lookup_service/serve/connection_table.h"
#include "lookup_service/serve/page_cache.h"
#include "lookup_service/serve/request_target.h"
#include "lookup_service/serve/server_options.h"
#include "lookup_service/serve/worker_pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace lookup::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Members are destroyed bottom up: the io_context, and with it the connections its pending
// handlers hold, goes before the counters and options the connections use.
struct ServerState
{
    ServerOptions options;
    ReaderFactory readers;
    Handler handler;
    HostAllowList hosts;
    std::unique_ptr<ConnectionTable> table;
    std::unique_ptr<PageCache> cache; // null when off
    // The socket thread's own reader, for the store's generation only.
    std::unique_ptr<StoreReader> generationReader;
    std::chrono::steady_clock::time_point nextReaderTry;
    std::atomic<bool> stopping{false};
    std::atomic<bool> acceptPaused{false};
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptRetry{ioc};
    std::unique_ptr<WorkerPool> pool;
    unsigned short port = 0;

    void accept();
    void acceptWhileRoom();
    void resumeAccept();
    // Closes connections the table can spare until it holds fewer than `below`; false when it
    // could not. Any retry time goes to acceptRetry.
    bool makeRoom(std::size_t below);
    void roomMayHaveOpened() noexcept; // any thread
    // The store's generation as the socket thread sees it; nothing while it cannot tell.
    std::optional<std::uint64_t> storeGeneration();
};

} // namespace lookup::detail
