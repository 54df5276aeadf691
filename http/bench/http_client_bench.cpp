// Fetching a 1 MB listing page from a loopback server: the HTTP client against a plain
// QTcpSocket read of the same answer from the same server. Then what hostile answers cost.
#include "common/qt_benchmark_main.h"
#include "http/http_client.h"
#include "http/tests/loopback_http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The listing page is built to exactly this many bytes.
constexpr qsizetype kPageSize = 1024 * 1024;

QByteArray listingPage()
{
    QByteArray page = "<html><head><title>\xb2\xe9\xd1\xaf</title></head><body><table>\r\n";
    // Rows are added until the page reaches 1 MiB. It is then cut 16 bytes short, and the 16-byte
    // closing text brings it back to exactly kPageSize.
    for (int i = 0; page.size() < kPageSize; ++i) {
        page += "<tr><td><a href=\"http://www.domain" + QByteArray::number(i) +
                ".com/\" target=\"_blank\">domain" + QByteArray::number(i) +
                ".com</a></td></tr>\r\n";
    }
    page.truncate(kPageSize - 16);
    page += "</table></body>\n";
    return page;
}

const QByteArray& page()
{
    // Built once and shared by every benchmark and both servers.
    static const QByteArray bytes = listingPage();
    return bytes;
}

QByteArray answer(bool close)
{
    // Content-Length is the exact page size. Only the closing mode adds the Connection: close
    // header.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(page().size()) + "\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n" + page();
}

LoopbackHttpServer& server(bool close)
{
    // One server per mode, for the whole run.
    static std::unique_ptr<LoopbackHttpServer> servers[2];
    std::unique_ptr<LoopbackHttpServer>& slot = servers[close ? 1 : 0];
    if (!slot) {
        slot = std::make_unique<LoopbackHttpServer>();
        slot->setDefaultReply(ScriptedReply::raw(
            answer(close), close ? ScriptedReply::After::Close : ScriptedReply::After::KeepOpen));
    }
    return *slot;
}

QByteArray request(const LoopbackHttpServer& s)
{
    // Built by hand for the bare socket, with the same path the client fetches and the server's
    // own port in Host.
    return "GET /1.2.3.4 HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:" +
           QByteArray::number(s.port()) +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy "
           "Library)\r\n\r\n";
}

void BM_HttpClient(benchmark::State& state)
{
    const bool close = state.range(0) != 0;
    LoopbackHttpServer& s = server(close);
    const QByteArray url = s.baseUrl() + "/1.2.3.4";
    HttpClient client;
    qint64 works = 0;
    // Counts work signals; the counter is reported as an average per iteration.
    QObject::connect(&client, &HttpClient::work, &client, [&works](qint64) { ++works; });
    for (auto _ : state) {
        const QByteArray body = client.get(url);
        if (body.size() != page().size()) {
            state.SkipWithError("short body");
            break;
        }
        benchmark::DoNotOptimize(body.constData());
    }
    // Only page bytes are counted, not headers, so both benchmarks report comparable throughput.
    state.SetBytesProcessed(state.iterations() * page().size());
    state.counters["work_events"] =
        benchmark::Counter(double(works), benchmark::Counter::kAvgIterations);
}

// The same request and the same answer, read with a bare socket in an event loop.
void BM_PlainSocket(benchmark::State& state)
{
    const bool close = state.range(0) != 0;
    LoopbackHttpServer& s = server(close);
    const QByteArray req = request(s);
    const qsizetype total = answer(close).size();
    std::unique_ptr<QTcpSocket> socket;
    for (auto _ : state) {
        // A new socket is opened on the first iteration, or when the server closed the previous
        // one in closing mode.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            socket = std::make_unique<QTcpSocket>();
            QEventLoop connecting;
            QObject::connect(socket.get(), &QTcpSocket::connected, &connecting, &QEventLoop::quit);
            socket->connectToHost(QStringLiteral("127.0.0.1"), s.port());
            connecting.exec();
        }
        QByteArray received;
        received.reserve(total);
        QEventLoop loop;
        QObject::connect(socket.get(), &QTcpSocket::readyRead, &loop, [&] {
            received += socket->readAll();
            // total includes the headers, so the loop ends only once the whole answer has arrived.
            if (received.size() >= total) {
                loop.quit();
            }
        });
        socket->write(req);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The lambda captures the loop and buffer of this iteration; without disconnecting, later
        // readyRead signals would reach them after they are gone.
        QObject::disconnect(socket.get(), &QTcpSocket::readyRead, &loop, nullptr);
        if (received.size() != total) {
            state.SkipWithError("short answer");
            break;
        }
        benchmark::DoNotOptimize(received.constData());
        if (close) {
            // In closing mode the server ends the connection after each answer, so the next
            // iteration must connect again.
            socket.reset();
        }
    }
    state.SetBytesProcessed(state.iterations() * page().size());
}

// Answers a hostile server sends: 120,000 cookies in one header (3.6 MB), a fresh 5,000 with
// every answer, and an 8 MiB body in chunks of one byte (48 MiB on the wire).
QByteArray setCookieLines(int first, int count)
{
    QByteArray lines;
    for (int i = first; i < first + count; ++i) {
        lines += "Set-Cookie: c" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\r\n";
    }
    return lines;
}

void BM_CookieFlood(benchmark::State& state)
{
    LoopbackHttpServer s;
    // Every answer repeats the same cookie names, so cookies_kept shows how many of one header's
    // cookies the client keeps.
    s.setDefaultReply(ScriptedReply::ok("flood", setCookieLines(0, int(state.range(0)))));
    HttpClient client;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.get(s.baseUrl() + "/p"));
    }
    state.counters["cookies_kept"] = double(client.cookieCount());
}

void BM_CookieGrowth(benchmark::State& state)
{
    LoopbackHttpServer s;
    HttpClient client;
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Building the headers is left out of the timing. first advances, so each answer brings
        // 5000 new names: 80,000 over the 16 iterations.
        s.enqueue(ScriptedReply::ok("page", setCookieLines(first, 5000)));
        first += 5000;
        state.ResumeTiming();
        benchmark::DoNotOptimize(client.get(s.baseUrl() + "/p"));
    }
    state.counters["cookies_kept"] = double(client.cookieCount());
}

void BM_TinyChunks(benchmark::State& state)
{
    constexpr qint64 kBody = 8 * 1024 * 1024;
    // Each one-byte chunk takes 6 bytes on the wire, so 8 MiB of body is 48 MiB of chunks plus the
    // closing zero chunk.
    static const QByteArray chunks = QByteArray("1\r\nb\r\n").repeated(kBody) + "0\r\n\r\n";
    LoopbackHttpServer s;
    s.setDefaultReply(
        ScriptedReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks));
    HttpClient client;
    for (auto _ : state) {
        // The decoded body must come out at exactly 8 MiB.
        if (client.get(s.baseUrl() + "/p").size() != kBody) {
            state.SkipWithError("short body");
            break;
        }
    }
    // Wire bytes are counted here, not body bytes, so the rate reflects the chunk framing the
    // client parses.
    state.SetBytesProcessed(state.iterations() * chunks.size());
}

// Arg 0 keeps one connection for every fetch; arg 1 connects anew each time.
BENCHMARK(BM_HttpClient)->ArgName("new_connection")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CookieFlood)
    ->ArgName("cookies")
    ->Arg(5000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond);
// A fixed count of iterations, so the number of cookies offered is known: 16 × 5000.
BENCHMARK(BM_CookieGrowth)->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSocket)->ArgName("new_connection")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
