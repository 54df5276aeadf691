// A flood of connections, idle or kept alive, from one address or many: a newcomer is still
// answered. The time it waited is reported; the limits here only guard against a hang.

#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/tests/blocking_client.h"
#include "lookup_service/serve/tests/fixture_reader.h"

#include <QTest>

#include <sys/resource.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kFlood = 1100;
const std::string kRequest = "GET /192.0.2.8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct RunningServer
{
    explicit RunningServer(lookup::ServerOptions options)
        : server(
              std::move(options), [] { return std::make_unique<FixtureReader>(fixtureNames()); },
              [](std::string_view, std::string_view, lookup::StoreReader&) {
                  return lookup::Response{200, lookup::kPlainGbk, "names", false};
              })
    {
        server.start();
        thread = std::thread([this] { server.run(); });
    }
    ~RunningServer()
    {
        server.stop();
        thread.join();
    }

    lookup::HttpServer server;
    std::thread thread;
};

// The flood's sockets, closed with it.
class Flood final
{
public:
    ~Flood()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    bool connect(unsigned short port, const std::string& source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        m_fds.push_back(fd);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
               ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }

    // Each socket sends a request; true once each has its answer or was closed.
    bool requestOnEach(std::chrono::seconds limit)
    {
        for (const int fd : m_fds)
            ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
        std::vector<pollfd> waiting;
        for (const int fd : m_fds)
            waiting.push_back({fd, POLLIN, 0});
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
            if (::poll(waiting.data(), waiting.size(), 100) < 0)
                continue;
            std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
        }
        return waiting.empty();
    }

private:
    std::vector<int> m_fds;
};

} // namespace

class TestConnectionFlood final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newcomerServed_data();
    void newcomerServed();
};

void TestConnectionFlood::initTestCase()
{
    // The flood's sockets and the server's ends of them, in one process.
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlim_t wanted = 3 * kFlood;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        QSKIP("the descriptor limit is too low for the flood");
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, wanted);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
}

void TestConnectionFlood::newcomerServed_data()
{
    QTest::addColumn<bool>("keptAlive"); // each asked once and waits; else none said a word
    QTest::addColumn<int>("addresses");  // from 127.0.0.2 on

    QTest::newRow("idle, one address") << false << 1;
    QTest::newRow("idle, 99 addresses") << false << 99;
    QTest::newRow("kept alive, one address") << true << 1;
    QTest::newRow("kept alive, 99 addresses") << true << 99;
}

void TestConnectionFlood::newcomerServed()
{
    QFETCH(bool, keptAlive);
    QFETCH(int, addresses);

    lookup::ServerOptions options;
    options.port = 0;
    // Longer than the guard below: only making room can let the newcomer in.
    options.headerTimeout = 60s;
    options.idleTimeout = 60s;
    RunningServer running(options);
    const unsigned short port = running.server.port();

    Flood flood;
    for (int i = 0; i < kFlood; ++i)
        QVERIFY(flood.connect(port, "127.0.0." + std::to_string(2 + i % addresses)));
    if (keptAlive)
        QVERIFY(flood.requestOnEach(30s));

    const auto began = std::chrono::steady_clock::now();
    BlockingClient newcomer(port);
    QVERIFY(newcomer.send(kRequest));
    const auto reply = newcomer.read(false, 10s);
    const auto waited = std::chrono::steady_clock::now() - began;
    QVERIFY(reply);
    QCOMPARE(reply->result_int(), 200);
    qInfo("newcomer answered after %lld ms",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

QTEST_APPLESS_MAIN(TestConnectionFlood)

#include "test_connection_flood.moc"
