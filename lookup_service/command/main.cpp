// quorvel-service: serves the desktop program's listing and location queries from a local
// database, imports data files into it, resolves lists of names into it, and discovers the
// names on addresses into it, and verifies the names it holds.

#include "lookup_service/command/command_line.h"
#include "lookup_service/discover/discover_job.h"
#include "lookup_service/discover/verify_job.h"
#include "lookup_service/import/import_job.h"
#include "lookup_service/import/sample_data.h"
#include "lookup_service/job/terminal_progress.h"
#include "lookup_service/location/location.h"
#include "lookup_service/resolve/resolve_job.h"
#include "lookup_service/serve/http_server.h"
#include "lookup_service/serve/live_discovery.h"
#include "lookup_service/store/store.h"
#include "lookup_service/store/store_factory.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace lookup;

namespace {

// One set serves both purposes: main blocks it in every thread and each SignalWatcher sigwaits on
// it, so the signals blocked everywhere are exactly the ones a watcher receives.
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1); // wakes the watcher at exit
    return signals;
}

// Ctrl-C and SIGTERM are taken by one thread with sigwait, so no work happens in a handler.
// The signals are blocked in main before any thread starts; declare a watcher after what its
// action touches, so that it is gone first.
class SignalWatcher final
{
public:
    // The thread starts at once and takes at most one signal, then ends. stop is copied into the
    // thread, but the lambdas passed to it capture references, so their targets must be declared
    // before the watcher.
    template <typename F> explicit SignalWatcher(F stop)
    {
        m_thread = std::thread([stop] {
            const sigset_t signals = stopSignals();
            int signal = 0;
            sigwait(&signals, &signal);
            // SIGUSR1 comes only from the destructor, so it ends the thread without running the
            // stop action.
            if (signal != SIGUSR1)
                stop(signal);
        });
    }
    ~SignalWatcher()
    {
        // joinable stays true after the thread has ended until it is joined, so the wakeup is sent
        // in both cases and join then waits for the thread.
        if (m_thread.joinable()) {
            pthread_kill(m_thread.native_handle(), SIGUSR1);
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
};

// How long import and resolve wait for another writer's transaction: longer than an import's
// batch takes, so they take turns with a running import instead of failing.
constexpr std::chrono::seconds kWriterWait(120);

// Returns 1 so callers can write return fail(...); jobEnd calls it only to print.
int fail(const std::string& message)
{
    std::cerr << "quorvel-service: " << message << std::endl;
    return 1;
}

ImportOptions importOptions(const ImportCommand& command, const std::atomic<bool>& stop, int wake,
                            const TerminalProgress& terminal)
{
    ImportOptions options;
    options.stop = &stop;
    options.wakeFd = wake;
    // 0 or less keeps ImportOptions' own transaction size.
    if (command.batchRows > 0)
        options.transactionRows = std::size_t(command.batchRows);
    // Clamped after transactionRows is set, so with --batch-rows 1000 runRows also becomes at most
    // 1000.
    options.runRows = std::min(options.runRows, options.transactionRows);
    // The shown database location is computed once and captured by value for the waiting message.
    options.waiting =
        [db = shownLocation(command.db.empty() ? defaultStoreLocation() : command.db)] {
            std::cerr << "quorvel-service: another import is writing into " << db
                      << "; waiting for it to finish" << std::endl;
        };
    if (terminal.on()) {
        // Captures terminal by reference; the caller must keep terminal alive while the import
        // runs.
        options.progress = [&terminal](const ImportProgress& progress) {
            terminal.draw(renderProgress(progress));
        };
    }
    return options;
}

// Readable once a stop signal came: wakes a read that waits on a pipe.
class WakeEvent final
{
public:
    // Nonblocking and close-on-exec. If eventfd fails, m_fd is -1 and the destructor skips close.
    WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeEvent()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    int fd() const { return m_fd; }
    // Each write adds 1 to the eventfd counter, so the fd stays readable until a reader takes the
    // count; repeated wakes are harmless.
    void wake() const
    {
        const std::uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }

private:
    int m_fd;
};
// The DNS options and the progress display of resolve and verify.
template <typename Options, typename Command, typename Render>
void setDnsJob(Options& options, const Command& command, const std::atomic<bool>& stop,
               const TerminalProgress& terminal, Render render)
{
    // Shared by resolve and verify: their options types both carry a dns block, stop and progress,
    // and render picks the progress text.
    options.dns.concurrency = command.concurrency;
    options.dns.servers = command.dnsServers;
    options.dns.timeoutMs = command.timeoutMs;
    options.dns.tries = command.tries;
    options.stop = &stop;
    if (terminal.on()) {
        // A generic lambda, so one body fits both ResolveProgress and VerifyProgress.
        options.progress = [&terminal, render](const auto& progress) {
            terminal.draw(render(progress));
        };
    }
}

// The summary line of a job that read lists, then its exit status.
int jobEnd(const TerminalProgress& terminal, const std::string& summary, bool stopped,
           const std::vector<std::string>& errors)
{
    // Clears the progress line first so the summary is not drawn over it.
    terminal.clear();
    std::cout << summary << (stopped ? " (interrupted)" : "") << std::endl;
    for (const std::string& error : errors)
        fail(error);
    // 130 for any stop, including one from SIGTERM, whereas runImport reports 128 plus the actual
    // signal.
    if (stopped)
        return 130;
    return errors.empty() ? 0 : 1;
}

// A DNS job's body, its failures as one line each.
template <typename Body> int guarded(Body body)
{
    // Only these three error types become status 1 with a message; other exceptions leave the
    // function.
    try {
        return body();
    } catch (const TargetError& error) {
        return fail(error.what());
    } catch (const StoreError& error) {
        return fail(error.what());
    } catch (const DnsError& error) {
        return fail(error.what());
    }
}

int runImport(const ImportCommand& command)
{
    // stop, stopSignal and wake are declared before the watcher so they outlive it. stopSignal is
    // stored before stop, so code that sees stop set also reads the signal number.
    std::atomic<bool> stop = false;
    std::atomic<int> stopSignal = 0;
    const WakeEvent wake;
    SignalWatcher signals([&](int signal) {
        stopSignal = signal;
        stop = true;
        wake.wake();
    });
    const TerminalProgress terminal;
    const std::string db = command.db.empty() ? defaultStoreLocation() : command.db;
    int status = 0;
    try {
        // Opened once for all files; a StoreError here or during any file ends the whole run.
        auto store = openStore(db, kWriterWait);
        auto writer = store->writer();
        for (const std::string& file : command.files) {
            // Checked between files; files after a stop are not started.
            if (stop)
                break;
            try {
                ImportOptions options = importOptions(command, stop, wake.fd(), terminal);
                options.read = {command.origin, command.includesAnywhere};
                const ImportOutcome outcome = importFile(*writer, file, options);
                terminal.clear();
                std::cout << summaryLine(outcome) << std::endl;
            } catch (const ImportError& error) {
                status = fail(error.what());
            }
        }
    } catch (const StoreError& error) {
        fail(error.what());
        // 128 plus the signal number: SIGINT (2) gives 130, SIGTERM (15) gives 143.
        return stop ? 128 + stopSignal : 1;
    }
    return stop ? 128 + stopSignal : status;
}

int runResolve(const ResolveCommand& command)
{
    std::atomic<bool> stop = false;
    SignalWatcher signals([&stop](int) { stop = true; });
    ResolveOptions options;
    const TerminalProgress terminal;
    setDnsJob(options, command, stop, terminal,
              [](const ResolveProgress& progress) { return renderResolveProgress(progress); });
    const std::string db = command.db.empty() ? defaultStoreLocation() : command.db;
    NameList names(command.files);
    // The store is opened inside guarded, so its failure is turned into an exit status of 1.
    return guarded([&] {
        auto store = openStore(db, kWriterWait);
        auto writer = store->writer();
        const ResolveOutcome outcome = resolveNames(*writer, names, options);
        return jobEnd(terminal, summaryLine(outcome), outcome.stopped, outcome.list.errors);
    });
}

int runDiscover(const DiscoverCommand& command)
{
    std::atomic<bool> stop = false;
    SignalWatcher signals([&stop](int) { stop = true; });
    DiscoverOptions options;
    // timeoutMs is used both per DNS try and per handshake.
    options.discovery.dns.servers = command.dnsServers;
    options.discovery.dns.timeoutMs = command.timeoutMs;
    options.discovery.dns.tries = command.tries;
    options.discovery.ports.assign(command.ports.begin(), command.ports.end());
    options.discovery.concurrency = command.concurrency;
    options.discovery.timeoutMs = command.timeoutMs;
    options.stop = &stop;
    const TerminalProgress terminal;
    if (terminal.on()) {
        options.progress = [&terminal](const DiscoverProgress& progress) {
            terminal.draw(renderDiscoverProgress(progress));
        };
    }
    const std::string db = command.db.empty() ? defaultStoreLocation() : command.db;
    return guarded([&] {
        // The targets are parsed before the store is opened, so a bad target fails before the
        // database is touched.
        TargetList targets(command.targets, std::uint64_t(command.maxAddresses));
        auto store = openStore(db, kWriterWait);
        auto writer = store->writer();
        const DiscoverOutcome outcome = discoverTargets(*writer, targets, options);
        return jobEnd(terminal, summaryLine(outcome), outcome.stopped, outcome.targets.errors);
    });
}

int runVerify(const VerifyCommand& command)
{
    std::atomic<bool> stop = false;
    SignalWatcher signals([&stop](int) { stop = true; });
    VerifyOptions options;
    const TerminalProgress terminal;
    setDnsJob(options, command, stop, terminal,
              [](const VerifyProgress& progress) { return renderVerifyProgress(progress); });
    const std::string db = command.db.empty() ? defaultStoreLocation() : command.db;
    return guarded([&] {
        // No targets passes nullptr, which means every address held.
        std::optional<TargetList> targets;
        if (!command.targets.empty())
            targets.emplace(command.targets, std::uint64_t(command.maxAddresses));
        auto store = openStore(db, kWriterWait);
        auto reader = store->reader();
        auto writer = store->writer();
        const VerifyOutcome outcome =
            verifyNames(*reader, *writer, targets ? &*targets : nullptr, options);
        return jobEnd(terminal, summaryLine(outcome), outcome.stopped, outcome.targets.errors);
    });
}

LiveDiscoveryOptions liveDiscoveryOptions(const ServeCommand& command)
{
    LiveDiscoveryOptions options;
    options.discovery.ports.assign(command.discoverPorts.begin(), command.discoverPorts.end());
    options.discovery.dns.servers = command.dnsServers;
    // Two DNS rounds and the handshakes fit in the time a request waits.
    options.discovery.dns.timeoutMs = std::max(1, command.discoverTimeoutMs / 3);
    options.discovery.timeoutMs = command.discoverTimeoutMs;
    // Widened first: 36500 days is 3,153,600,000 seconds, which is more than an int holds.
    options.afterSeconds = std::int64_t(command.discoverAfterDays) * 86400;
    options.wait = std::chrono::milliseconds(command.discoverTimeoutMs);
    options.perMinute = command.discoverPerMinute;
    // The default 2 workers gives 1; --workers 1 gives 0.
    options.waiting = command.workers - 1; // one worker always free for other requests
    options.atOnce = 4;
    // Each CIDR is parsed here; a bad one throws TargetError, which runServe reports before
    // anything is served.
    for (const std::string& cidr : command.discoverAllow) {
        const std::optional<AddressRange> range = parseRange(cidr);
        if (!range)
            throw TargetError("--discover-allow: not an address or range: " + cidr);
        options.allow.push_back(*range);
    }
    return options;
}

int runServe(const ServeCommand& command)
{
    const std::string db = command.db.empty() ? defaultStoreLocation() : command.db;
    try {
        // Serve waits at most 5 seconds for another writer, unlike the 120 s of the jobs.
        auto store = openStore(db, std::chrono::seconds(5), StoreUse::Serve);
        // A failed sample import throws ImportError, which ends serve before the server starts.
        if (command.loadSample && store->awaitsSample()) {
            const std::string sample =
                command.sample.empty() ? bundledSamplePath() : command.sample;
            auto writer = store->writer();
            ImportOptions options;
            options.sourceKind = kSampleSourceKind;
            const ImportOutcome outcome = importFile(*writer, sample, options);
            std::cout << "new database, loaded the sample: " << summaryLine(outcome) << std::endl;
        }

        std::unique_ptr<LocationDb> location;
        // A missing location database does not stop serving; answer then returns fixed text.
        try {
            location = std::make_unique<LocationDb>(
                command.locationDb.empty() ? defaultLocationDbPath() : command.locationDb);
        } catch (const LocationError& error) {
            std::cerr << "quorvel-service: " << error.what() << "; location answers say so"
                      << std::endl;
        }
        LocationAnswer answer = [&location](std::string_view ip) {
            return location ? location->answer(ip) : std::string("location data not available");
        };
        // Without a location database, routes get a default-constructed LocationDataInfo.
        Routes routes(answer, location ? location->info() : LocationDataInfo{});
        std::unique_ptr<LiveDiscovery> discovery;
        if (command.discover) {
            discovery = std::make_unique<LiveDiscovery>(*store, liveDiscoveryOptions(command));
            // The callback captures discovery by reference; discovery is declared before server,
            // so it outlives every request.
            routes.refreshListingsWith([&discovery](std::uint32_t ip, const ListingPage& page) {
                return discovery->beforeListing(ip, page, requestClient());
            });
        }

        ServerOptions options;
        options.address = command.address;
        options.port = command.port;
        options.workers = command.workers;
        options.allowedHosts = command.allowedHosts;
        // The reader factory is called by the server, so each call gets its own reader from the
        // one store.
        Store& shared = *store;
        HttpServer server(
            options, [&shared] { return shared.reader(); },
            [&routes](std::string_view method, std::string_view target, StoreReader& reader) {
                return routes.handle(method, target, reader);
            });
        // The printed port is server.port() after start, not the requested one.
        server.start();
        std::cout << "quorvel-service: serving " << shownLocation(db) << " on http://"
                  << command.address << ":" << server.port() << "/" << std::endl;
        // Declared after server, so it is destroyed first. A signal that arrived before this point
        // stays pending in the blocked mask and is taken by this sigwait.
        SignalWatcher signals([&server](int) { server.stop(); });
        server.run();
    } catch (const StoreError& error) {
        return fail(error.what());
    } catch (const ImportError& error) {
        return fail(error.what());
    } catch (const TargetError& error) {
        return fail(error.what());
    } catch (const DnsError& error) {
        return fail(error.what());
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked before parsing and before any thread starts, so every later thread inherits the mask
    // and only the watchers' sigwait receives these signals.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // inherited by every thread
    const Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Usage errors exit with 2 and print the usage to standard error; help prints it to standard
    // output and exits with 0.
    if (const auto* error = std::get_if<CommandError>(&command)) {
        std::cerr << "quorvel-service: " << error->message << "\n\n" << kUsage;
        return 2;
    }
    if (std::holds_alternative<HelpCommand>(command)) {
        std::cout << kUsage;
        return 0;
    }
    if (const auto* import = std::get_if<ImportCommand>(&command))
        return runImport(*import);
    if (const auto* resolve = std::get_if<ResolveCommand>(&command))
        return runResolve(*resolve);
    if (const auto* discover = std::get_if<DiscoverCommand>(&command))
        return runDiscover(*discover);
    if (const auto* verify = std::get_if<VerifyCommand>(&command))
        return runVerify(*verify);
    // Every other alternative has returned above, so only ServeCommand can remain here.
    return runServe(std::get<ServeCommand>(command));
}
