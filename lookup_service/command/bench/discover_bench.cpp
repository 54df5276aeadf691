// quorvel-service discover against many loopback TLS servers, each certificate with 20 names
// that the loopback DNS responder confirms; then a /16 where nothing listens, for the memory a
// large range takes. Each run is a child process, so that its peak memory is its own.

#include "lookup_service/discover/tests/loopback_tls_server.h"
#include "lookup_service/resolve/tests/loopback_dns_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using dns_test::DnsReply;
using dns_test::LoopbackDnsServer;

namespace {

// Holds the target list and the databases of both runs.
const std::filesystem::path kFolder = "/tmp/quorvel-bench";
constexpr int kNamesPerCertificate = 20;

// Server i on 127.0.(1 + i / 256).(i % 256).
std::string siteAddress(int i)
{
    // The third octet starts at 1: server 300 lies on 127.0.2.44.
    return "127.0." + std::to_string(1 + i / 256) + "." + std::to_string(i % 256);
}

// "s12-7.bench.test" -> server 12's address; everything else, PTR included, NXDOMAIN.
DnsReply answer(const std::string& name)
{
    DnsReply reply;
    if (name.size() < 2 || name[0] != 's' || !name.ends_with(".bench.test")) {
        reply.kind = DnsReply::Kind::NxDomain;
        return reply;
    }
    // atoi reads the digits after 's' up to the '-', so "s12-7.bench.test" maps to server 12.
    reply.addresses.push_back(siteAddress(std::atoi(name.c_str() + 1)));
    return reply;
}

struct Run
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system
    long maxRssKb = 0;
    int status = 0;
};

Run runService(const std::vector<std::string>& args)
{
    const auto start = std::chrono::steady_clock::now();
    // Forking once per run makes wait4's resource figures those of this one service process alone.
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(QUORVEL_SERVICE_BINARY)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv needs the list to end in a null pointer; a failed exec exits with 127, which the
        // parent reports as a failed run.
        argv.push_back(nullptr);
        ::execv(QUORVEL_SERVICE_BINARY, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU time adds user and system seconds, then their microseconds, before joining the two.
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // ru_maxrss is the child's peak resident size, in kilobytes on Linux.
    run.maxRssKb = usage.ru_maxrss;
    // A child killed by a signal reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void print(const char* what, long addresses, const Run& run)
{
    // The rate is addresses over wall seconds, so a 2 s run over 1000 addresses shows 500
    // addresses/s.
    std::printf(
        "%-26s %6ld addresses  %5.2f s  %6.0f addresses/s  CPU %5.2f s  peak RSS %5.1f MB%s\n",
        what, addresses, run.seconds, double(addresses) / run.seconds, run.cpuSeconds,
        double(run.maxRssKb) / 1024, run.status == 0 ? "" : "  (failed)");
    std::fflush(stdout);
}

std::string freshDb(const char* name)
{
    const std::filesystem::path db = kFolder / name;
    // Deletes the database with its WAL and shared-memory files so each run starts empty.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db.string() + suffix);
    return db;
}

} // namespace

int main(int argc, char** argv)
{
    // The server count comes from the first argument, 1000 without one.
    const int servers = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::filesystem::create_directories(kFolder);
    // One key is used for every certificate; each certificate lists 20 names, s<i>-0 to s<i>-19
    // under bench.test.
    const tls_test::Key key = tls_test::makeKey();
    std::vector<tls_test::TlsSite> sites;
    for (int i = 0; i < servers; ++i) {
        tls_test::CertificateFields fields;
        for (int j = 0; j < kNamesPerCertificate; ++j)
            fields.dnsNames.push_back("s" + std::to_string(i) + "-" + std::to_string(j) +
                                      ".bench.test");
        sites.push_back({siteAddress(i), tls_test::makeCertificate(fields, key.get())});
    }
    const tls_test::LoopbackTlsServer tls(std::move(sites), key.get());
    const LoopbackDnsServer dns(answer);
    const std::string targets = kFolder / "discover-targets.txt";
    {
        // Closing the scope closes the file, so the service reads the complete list.
        std::ofstream out(targets);
        for (int i = 0; i < servers; ++i)
            out << siteAddress(i) << "\n";
    }
    std::printf("%d TLS servers on port %u, %d names each; DNS on %s; concurrency 256\n", servers,
                tls.port(), kNamesPerCertificate, dns.address().c_str());

    const std::string port = std::to_string(tls.port());
    // All servers share one port, so the run probes each listed address on that port with
    // concurrency 256.
    const Run run = runService({"discover", "--db", freshDb("discover.sqlite"), "--ports", port,
                                "--concurrency", "256", "--dns-server", dns.address(), targets});
    print("discover, TLS servers", servers, run);
    std::printf("  handshakes served: %lld\n", static_cast<long long>(tls.handshakes()));

    // The second run covers 65536 addresses, the count print reports for it.
    const Run range =
        runService({"discover", "--db", freshDb("discover-range.sqlite"), "--ports", port,
                    "--concurrency", "256", "--dns-server", dns.address(), "127.1.0.0/16"});
    print("discover, a /16 refusing", 65536, range);
    return 0;
}
