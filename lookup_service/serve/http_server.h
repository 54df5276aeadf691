#pragma once

// HTTP/1.1 server of the routes: one thread for the sockets, a few workers for the reads.

#include "lookup_service/serve/server_options.h"
#include "lookup_service/serve/worker_pool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lookup {

class HttpServer final
{
public:
    HttpServer(ServerOptions options, ReaderFactory readers, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the workers. Throws std::system_error naming the address when it
    // cannot listen (e.g. the port is taken).
    void start();
    unsigned short port() const;
    // Answers sent from the page cache so far.
    std::uint64_t pageCacheHits() const;
    // Serves on the calling thread until stop().
    void run();
    // Thread-safe, and safe before run(); connections still open are cut.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace lookup
