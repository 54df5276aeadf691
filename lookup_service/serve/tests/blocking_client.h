#pragma once

// A plain blocking HTTP client over a POSIX socket, for driving the server from a test thread.
// Every wait has a deadline; nothing sleeps.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class BlockingClient final
{
public:
    using Reply = boost::beast::http::response<boost::beast::http::string_body>;
    using Clock = std::chrono::steady_clock;

    // From the loopback address `source` (127.0.0.x) when given.
    explicit BlockingClient(unsigned short port, const char* source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket failed");
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
                ::close(m_fd);
                throw std::runtime_error("bind failed");
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            throw std::runtime_error("connect failed");
        }
    }
    ~BlockingClient() { ::close(m_fd); }
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    // False when the peer has closed.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(std::size_t(sent));
        }
        return true;
    }

    // One response; nothing when the connection ends or the deadline passes first. A response to
    // HEAD has no body whatever its Content-Length says.
    std::optional<Reply> read(bool head = false,
                              std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        parser.skip(head);
        parser.eager(true);
        parser.body_limit(64 * 1024 * 1024);
        for (;;) {
            if (!m_pending.empty()) {
                boost::beast::error_code ec;
                const std::size_t used =
                    parser.put(boost::asio::buffer(m_pending.data(), m_pending.size()), ec);
                m_pending.erase(0, used);
                if (ec && ec != boost::beast::http::error::need_more)
                    return std::nullopt;
                if (parser.is_done())
                    return parser.release();
                if (used > 0 && !m_pending.empty())
                    continue;
            }
            if (fill(deadline) != Event::Data)
                return std::nullopt;
        }
    }

    // True when the peer closes (or resets) the connection before the deadline; bytes that come
    // first are kept for read().
    bool waitClosed(std::chrono::milliseconds limit)
    {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            const Event event = fill(deadline);
            if (event != Event::Data)
                return event == Event::Closed;
        }
    }

    // True when nothing arrives and the connection stays open for the whole time.
    bool quietFor(std::chrono::milliseconds limit)
    {
        return m_pending.empty() && fill(Clock::now() + limit) == Event::Timeout;
    }

    const std::string& pending() const { return m_pending; }

private:
    enum class Event
    {
        Data,
        Closed,
        Timeout
    };

    Event fill(Clock::time_point deadline)
    {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                return Event::Timeout;
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left.count()) + 1);
            if (ready == 0)
                return Event::Timeout;
            if (ready < 0)
                continue; // EINTR
            char chunk[16384];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return Event::Closed;
            m_pending.append(chunk, std::size_t(got));
            return Event::Data;
        }
    }

    int m_fd = -1;
    std::string m_pending;
};
