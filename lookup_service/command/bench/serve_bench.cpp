// Listing pages through HTTP on loopback from a running quorvel-service, with a keep-alive
// client that sends the desktop program's request. Uses the store bench_import filled
// (QUORVEL_BENCH_DIR, QUORVEL_BENCH_DB and QUORVEL_BENCH_ROWS as it had them; see bench_db.h).
// Reports median and p99 per request, and the serving process's memory.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/command/bench/bench_db.h"
#include "lookup_service/command/bench/skewed_hosts.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The service as a child process on a port the system picks.
class ServiceProcess final
{
public:
    // Starts the service on port 0 with its stdout on a pipe, then reads the first output line to
    // learn the port the system chose.
    ServiceProcess(const std::string& binary, const std::string& db)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            // Only the child's stdout goes to the pipe, and the child closes its copy of the read
            // end.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(binary.c_str(), binary.c_str(), "serve", "--db", db.c_str(), "--listen",
                  "127.0.0.1:0", "--no-sample", nullptr);
            _exit(127);
        }
        // The parent closes its write end so that the read below ends at EOF if the child dies
        // without printing a line.
        close(out[1]);
        std::string line;
        char c;
        // Reads byte by byte up to the first newline, taking nothing past it.
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        const std::size_t colon = line.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("service did not start: " + line);
        m_port = std::stoi(line.substr(colon + 1));
    }
    ~ServiceProcess()
    {
        // Stops the service and reaps it so that no zombie process stays.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    int port() const { return m_port; }
    // Reads a kB value from the process's /proc status line, for example "VmRSS:  20480 kB" gives
    // 20 MB; 0 when the field is absent.
    double statusMegabytes(const char* field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field))
                return std::atof(line.c_str() + std::string(field).size()) / 1024.0;
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

class KeepAliveClient final
{
public:
    explicit KeepAliveClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        int on = 1;
        // Sends each small request at once instead of holding it back for coalescing.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~KeepAliveClient() { close(m_fd); }

    // The body length; throws on anything but a 200.
    std::size_t get(const std::string& target)
    {
        // The headers are fixed, including a Host that names port 8470 whatever port the service
        // actually has.
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
                                    "127.0.0.1:8470\r\nAccept: text/html, */*\r\nUser-Agent: "
                                    "Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
        if (send(m_fd, request.data(), request.size(), 0) != ssize_t(request.size()))
            throw std::runtime_error("send");
        std::size_t headerEnd;
        // Keeps reading until the whole header is buffered; bytes of a later response may already
        // be there.
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            fill();
        if (!m_buffer.starts_with("HTTP/1.1 200"))
            throw std::runtime_error(m_buffer.substr(0, m_buffer.find('\r')));
        // stoul reads the digits after the 16-character "Content-Length: " label.
        const std::size_t length =
            std::stoul(m_buffer.substr(m_buffer.find("Content-Length: ") + 16));
        while (m_buffer.size() < headerEnd + 4 + length)
            fill();
        // Drops exactly this response, so anything after it stays for the next call.
        m_buffer.erase(0, headerEnd + 4 + length);
        return length;
    }

private:
    void fill()
    {
        char chunk[65536];
        // A closed connection or a receive error throws instead of waiting.
        const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            throw std::runtime_error("connection closed");
        m_buffer.append(chunk, std::size_t(got));
    }
    int m_fd = -1;
    std::string m_buffer;
};

struct Fixture
{
    lookup::bench::BenchDatabase db;
    std::vector<std::uint32_t> biggest; // the one of a million names, then the ten large ones
    std::vector<std::uint32_t> tail;
    std::int64_t biggestPages = 1;
    ServiceProcess service;
    KeepAliveClient client;

    // Members initialize in declaration order: the database location exists before the service
    // opens it, and the service's port is known before the client connects.
    Fixture() : service(serviceBinary(), db.location()), client(service.port())
    {
        const lookup::bench::SkewedAddresses addresses =
            lookup::bench::skewedAddresses(lookup::bench::benchRows());
        biggest.push_back(addresses.biggest);
        biggest.insert(biggest.end(), addresses.large.begin(), addresses.large.end());
        tail = addresses.tailSample;
        // Reads the biggest address's page count straight from the store; 0 means the store is
        // empty.
        biggestPages = lookup::openStore(db.location())->reader()->page(biggest[0], 1).pageCount;
        if (biggestPages == 0)
            throw std::runtime_error("no data in " + db.location() + ": run bench_import first");
    }
    static std::string serviceBinary()
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink adds no terminator, so n gives the length; the service binary is expected
        // beside this one.
        std::string path(self, n > 0 ? std::size_t(n) : 0);
        return path.substr(0, path.rfind('/')) + "/quorvel-service";
    }
};

Fixture& fixture()
{
    // Built on first use, so all benchmarks share one service and one connection; it is torn down
    // at exit.
    static Fixture instance;
    return instance;
}

void measure(benchmark::State& state, const std::function<std::string(std::size_t)>& target)
{
    Fixture& f = fixture();
    std::vector<double> micros;
    std::size_t i = 0;
    // 2000 untimed requests warm up the service and the connection first.
    for (std::size_t warm = 0; warm < 2000; ++warm)
        f.client.get(target(warm));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.client.get(target(i++)));
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        // Manual time records only the request, not the building of its target.
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    // Percentiles are taken by index in the sorted times: with 20000 iterations the median is
    // entry 10000 and p99 is entry 19800.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["server_rss_MB"] = f.service.statusMegabytes("VmRSS:");
    state.counters["server_peak_rss_MB"] = f.service.statusMegabytes("VmHWM:");
}

std::string pageTarget(std::uint32_t ip, std::int64_t page)
{
    std::string target = "/" + lookup::formatIpv4(ip);
    if (page != 1)
        target += "?pi=" + std::to_string(page) + "&ob=SLD&oo=ASC";
    return target;
}

void BM_TailAddressFirstPage(benchmark::State& state)
{
    measure(state, [](std::size_t i) {
        const auto& tail = fixture().tail;
        // Steps through the sample in a scattered order: for 1000 addresses, i = 0, 1, 2 pick 0,
        // 919 and 838.
        return pageTarget(tail[i * 7919 % tail.size()], 1);
    });
}
void BM_LargeAddressRandomPage(benchmark::State& state)
{
    measure(state, [](std::size_t i) {
        const Fixture& f = fixture();
        // Cycles through the ten large addresses with pages 1 to 2000.
        return pageTarget(f.biggest[1 + i % 10], std::int64_t(1 + i * 7919 % 2000));
    });
}
void BM_BiggestAddressFirstPage(benchmark::State& state)
{
    measure(state, [](std::size_t) { return pageTarget(fixture().biggest[0], 1); });
}
void BM_BiggestAddressLastPage(benchmark::State& state)
{
    measure(state,
            [](std::size_t) { return pageTarget(fixture().biggest[0], fixture().biggestPages); });
}
void BM_BiggestAddressRandomPage(benchmark::State& state)
{
    measure(state, [](std::size_t i) {
        const Fixture& f = fixture();
        // Pages run from 1 to biggestPages, scattered as in the tail benchmark.
        return pageTarget(f.biggest[0], std::int64_t(1 + i * 7919 % std::size_t(f.biggestPages)));
    });
}

// With manual time, the reported figure is the sum of the per-request times; each benchmark makes
// 20000 requests.
BENCHMARK(BM_TailAddressFirstPage)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeAddressRandomPage)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BiggestAddressFirstPage)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BiggestAddressLastPage)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BiggestAddressRandomPage)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
