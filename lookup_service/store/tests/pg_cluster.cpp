#include "lookup_service/store/tests/pg_cluster.h"

#include "lookup_service/store/pg_handle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The folder of the PostgreSQL server programs, with a trailing slash: pg_config's when it holds
// initdb, otherwise the highest version's under /usr/lib/postgresql; empty when there is none.
std::string findServerBin()
{
    const auto hasInitdb = [](const fs::path& folder) {
        std::error_code error;
        return !folder.empty() && fs::is_regular_file(folder / "initdb", error);
    };
    if (FILE* pipe = popen("pg_config --bindir 2>/dev/null", "r")) {
        std::string folder;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            folder += buffer;
        pclose(pipe);
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '/'))
            folder.pop_back();
        if (hasInitdb(folder))
            return folder + "/";
    }
    fs::path best;
    int bestVersion = -1;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long version = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0' || !hasInitdb(entry.path() / "bin"))
            continue;
        if (version > bestVersion) {
            bestVersion = static_cast<int>(version);
            best = entry.path() / "bin";
        }
    }
    return best.empty() ? std::string() : best.string() + "/";
}

const std::string& serverBin()
{
    static const std::string folder = findServerBin();
    return folder;
}

std::string currentUser()
{
    const passwd* entry = getpwuid(geteuid());
    if (!entry)
        throw std::runtime_error("no user name for uid " + std::to_string(geteuid()));
    return entry->pw_name;
}

} // namespace

PgCluster::PgCluster() : PgCluster(Options{}) {}

PgCluster::PgCluster(Options options)
{
    if (serverBin().empty())
        throw std::runtime_error("no PostgreSQL server programs: neither pg_config --bindir nor "
                                 "/usr/lib/postgresql/*/bin holds initdb; run scripts/setup.sh");
    // PostgreSQL refuses to run as root.
    m_asPostgres = geteuid() == 0;
    m_user = m_asPostgres ? "postgres" : currentUser();
    if (options.folder.empty()) {
        char folder[] = "/tmp/quorvel-pg-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        m_folder = folder;
        m_temporary = true;
    } else {
        m_folder = fs::absolute(options.folder).string();
        fs::create_directories(m_folder);
    }
    if (m_asPostgres) {
        const passwd* postgres = getpwnam("postgres");
        if (!postgres || chown(m_folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + m_folder + " to the postgres user");
    }
    chmod(m_folder.c_str(), 0700);

    const std::string data = m_folder + "/data";
    if (options.standbyOf) {
        // initdb's local "trust" lines let the owner replicate over the primary's socket.
        run({serverBin() + "pg_basebackup", "-D", data, "-R", "--no-sync", "-c", "fast", "-X",
             "stream", "-h", options.standbyOf->m_folder, "-U", m_user});
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "\nunix_socket_directories = '" << m_folder << "'\nhot_standby = on\n";
    } else if (!fs::exists(data + "/PG_VERSION")) {
        run({serverBin() + "initdb", "-D", data, "-U", m_user, "-A", "trust", "-E", "UTF8",
             "--locale=C", "--no-sync", "--no-instructions"});
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "\nlisten_addresses = ''\nunix_socket_directories = '" << m_folder << "'\n";
        if (!options.durable)
            conf << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
        for (const std::string& line : options.settings)
            conf << line << "\n";
    }
    // A kept cluster may be up already (started by hand to look at it): then it is used as it is.
    if (m_temporary || !succeeds({serverBin() + "pg_ctl", "-D", data, "-s", "status"})) {
        run({serverBin() + "pg_ctl", "-D", data, "-l", m_folder + "/log", "-w", "-s", "start"});
        m_running = true;
        startWatchdog();
    }
}

// A process of its own that waits for this one to end, however it ends (a crash, an abort, a
// test harness's kill), and then stops the server and removes a throwaway folder, so that no
// server outlives its test. Normally the destructor does that and ends the watchdog first.
void PgCluster::startWatchdog()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string stop = std::string(m_asPostgres ? "/usr/sbin/runuser -u postgres -- " : "") +
                             serverBin() + "pg_ctl -D \"$1/data\" -m immediate -w -s stop";
    const std::string script =
        "read -r _; " + stop + " >/dev/null 2>&1; " + (m_temporary ? "rm -rf \"$1\"" : "true");
    m_watchdog = fork();
    if (m_watchdog < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (m_watchdog == 0) {
        setsid(); // Ctrl-C in the terminal is for the test, not for its clean-up
        dup2(ends[0], STDIN_FILENO);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl("/bin/sh", "sh", "-c", script.c_str(), "sh", m_folder.c_str(), nullptr);
        _exit(127);
    }
    close(ends[0]);
    m_watchdogPipe = ends[1];
}

PgCluster::~PgCluster()
{
    if (m_watchdog > 0) {
        kill(m_watchdog, SIGKILL);
        waitpid(m_watchdog, nullptr, 0);
        close(m_watchdogPipe);
    }
    if (m_running) {
        try {
            // A kept cluster is shut down cleanly; a throwaway one need not be.
            run({serverBin() + "pg_ctl", "-D", m_folder + "/data", "-w", "-s", "-m",
                 m_temporary ? "immediate" : "fast", "stop"});
        } catch (const std::exception&) {
            // Nothing more to do about it at the end.
        }
    }
    if (m_temporary) {
        std::error_code error;
        fs::remove_all(m_folder, error);
    }
}

void PgCluster::restart()
{
    run({serverBin() + "pg_ctl", "-D", m_folder + "/data", "-l", m_folder + "/log", "-w", "-s",
         "-m", "fast", "restart"});
}

std::string PgCluster::uri(const std::string& database) const
{
    return "postgresql:///" + database + "?host=" + m_folder + "&user=" + m_user;
}

bool PgCluster::caughtUpWith(const PgCluster& primary) const
{
    lookup::PgConnection primaryDb(primary.uri("postgres"));
    const std::string written(primaryDb.exec("SELECT pg_current_wal_lsn()").bytes(0, 0));
    lookup::PgConnection standbyDb(uri("postgres"));
    const std::string sql = "SELECT pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn";
    return standbyDb.exec(sql.c_str()).bytes(0, 0) == "t";
}

std::string PgCluster::createDatabase(const std::string& name)
{
    lookup::PgConnection admin(uri("postgres"));
    admin.exec(("DROP DATABASE IF EXISTS \"" + name + "\"").c_str());
    admin.exec(("CREATE DATABASE \"" + name + "\"").c_str());
    return uri(name);
}

void PgCluster::execute(const std::string& uri, const char* sql)
{
    lookup::PgConnection(uri).exec(sql);
}

void PgCluster::run(const std::vector<std::string>& args) const
{
    if (!succeeds(args))
        throw std::runtime_error(args.front() + " failed:\n" + logTail());
}

bool PgCluster::succeeds(const std::vector<std::string>& args) const
{
    std::vector<std::string> command;
    if (m_asPostgres)
        command = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = m_folder + "/setup.log";

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // The server must not hold the caller's other descriptors (a test's pipes, sockets).
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // Where the postgres user may be: not a root-only working folder.
        if (chdir(m_folder.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PgCluster::logTail() const
{
    std::string text;
    for (const char* name : {"/setup.log", "/log"}) {
        std::ifstream in(m_folder + name);
        const std::string all((std::istreambuf_iterator<char>(in)), {});
        text += all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }
    return text;
}
