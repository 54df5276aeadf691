#pragma once

#include "lookup_service/serve/routes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

struct ServerOptions
{
    std::string address = "127.0.0.1";
    unsigned short port = 8470; // 0: one the system picks
    int workers = 2;
    // A kept-alive connection that sends nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{30'000};
    // A request header must be complete this long after its first byte (after the connection,
    // for the first request).
    std::chrono::milliseconds headerTimeout{10'000};
    // When the table is nearly full, connections idle between requests are closed for room,
    // oldest first, then those whose header has taken longer than the grace.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerClient = 128; // per client address; more are closed at once
    std::chrono::milliseconds headerGrace{500};
    // Host names (or addresses) requests may name besides the listen address and the loopback
    // names; "*" allows any. Others get 421, so a page in a browser cannot reach the service
    // under a name of its own (DNS rebinding).
    std::vector<std::string> allowedHosts;
    // Finished listing pages kept for the store's generation (see PageCache); 0: none kept.
    std::size_t pageCacheBytes = 16 << 20;
    std::size_t maxHeaderBytes = 8192;
    std::size_t maxBodyBytes = 1024;
};

// The IPv4 address (host order) of the client whose request the calling worker thread is
// handling; 0 outside a request or for another family. Set around the handler's call, so the
// handler's signature stays that of a plain target-to-answer function.
std::uint32_t requestClient();

class RequestClient final
{
public:
    explicit RequestClient(std::uint32_t address);
    ~RequestClient();
    RequestClient(const RequestClient&) = delete;
    RequestClient& operator=(const RequestClient&) = delete;
};

// Runs on a worker thread with that thread's reader. What it throws becomes a 500.
using Handler =
    std::function<Response(std::string_view method, std::string_view target, StoreReader&)>;

} // namespace lookup
