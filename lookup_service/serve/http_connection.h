#pragma once

// One connection of the server. Only http_server.cpp and http_connection.cpp use this header.

#include "lookup_service/serve/server_state.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <optional>

namespace lookup::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

class Connection final : public WorkerJob, public std::enable_shared_from_this<Connection>
{
public:
    Connection(ServerState& state, tcp::socket socket);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    void work(StoreReader& reader) noexcept override;
    // Closes a connection the table can spare; on the socket thread.
    void evict() { close(); }

private:
    // The connection closes when the deadline passes. Moving it later costs no timer call: the
    // timer, never set beyond a header time ahead, looks at the deadline when it fires.
    void setDeadline(std::chrono::milliseconds limit);
    void clearDeadline();
    void startTimer(asio::steady_timer::time_point at);
    void awaitRequest();
    void readHeader();
    void onHeader(boost::system::error_code ec);
    bool retryStartLine(unsigned& refusal);
    unsigned headerRefusal(std::string& why) const;
    void readBody();
    void onBody(boost::system::error_code ec);
    void dispatch();
    bool answerFromCache();
    void replyAndClose(unsigned status, std::string_view message);
    void replyAndClose(Response response);
    void composeHead();
    std::size_t sendNow() noexcept;
    void write();
    void onWritten(boost::system::error_code ec);
    void lingerClose();
    void drain();
    void close();

    ServerState& m_state;
    ConnectionTable::Slot m_slot;
    std::uint32_t m_client = 0; // IPv4, host order; 0 for another family
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    asio::steady_timer::time_point m_deadline = asio::steady_timer::time_point::max();
    unsigned m_timerGeneration = 0; // a wait whose number is behind is stale
    bool m_timerWaiting = false;
    boost::beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    // Read by the worker while the connection waits for it; the socket thread leaves them alone.
    std::string m_method;
    std::string m_target;
    std::optional<std::uint64_t> m_cacheGeneration; // the store's, when the page may be kept
    bool m_keepAlive = false;
    bool m_http10 = false;
    Response m_response;
    std::string m_head;
    std::size_t m_sent = 0; // of m_head and the body, before write() takes over
    std::array<char, 512> m_drain{};
};

} // namespace lookup::detail
