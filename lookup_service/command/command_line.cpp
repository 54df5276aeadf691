#include "lookup_service/command/command_line.h"

#include <charconv>
#include <optional>

namespace lookup {

const char* const kUsage =
    "Usage:\n"
    "  quorvel-service [serve] [--db DB] [--listen ADDRESS:PORT] [--workers N]\n"
    "                  [--sample FILE | --no-sample]\n"
    "  quorvel-service import [--db DB] [--batch-rows N] FILE...\n"
    "  quorvel-service resolve [--db DB] [--concurrency N] [--dns-server ADDRESS:PORT]\n"
    "                  [--timeout MS] [--tries N] FILE...\n"
    "\n"
    "serve   answers the desktop program's listing and location queries (default\n"
    "        127.0.0.1:8470); an empty database is first filled with the sample data.\n"
    "import  loads name/address files: CSV or TSV (name,ip or ip,name), forward-DNS JSON\n"
    "        lines, passive-DNS JSON lines, zone files; gzip or plain. Committed every\n"
    "        --batch-rows rows (default 2000000).\n"
    "resolve looks up the A records of host names (one a line, '#' comments, \"-\" for\n"
    "        standard input) through the system's DNS servers and records the addresses;\n"
    "        --concurrency queries in flight (default 256), --dns-server instead of\n"
    "        /etc/resolv.conf, --timeout per try in milliseconds (default 2000), --tries\n"
    "        (default 2).\n"
    "--db    the SQLite database file, default $XDG_DATA_HOME/quorvel/hosts.sqlite,\n"
    "        or a PostgreSQL connection URI: postgresql://user@host/dbname,\n"
    "        postgresql:///dbname?host=/run/postgresql\n";

namespace {

bool parsePort(std::string_view text, unsigned short& port)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

bool parseNumber(const std::string& text, int low, int high, int& number)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    number = value;
    return true;
}

// The resolve command's own options; nullopt when arg is not one of them.
std::optional<std::string> resolveOption(const std::vector<std::string>& args, std::size_t& i,
                                         ResolveCommand& resolve)
{
    const std::string& arg = args[i];
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    const auto number = [&](int low, int high, int& field) -> std::string {
        if (!parseNumber(value, low, high, field))
            return arg + " needs a number from " + std::to_string(low) + " to " +
                   std::to_string(high);
        ++i;
        return "";
    };
    if (arg == "--concurrency")
        return number(1, 10000, resolve.concurrency);
    if (arg == "--timeout")
        return number(1, 600000, resolve.timeoutMs);
    if (arg == "--tries")
        return number(1, 10, resolve.tries);
    if (arg == "--dns-server") {
        if (value.empty())
            return std::string("--dns-server needs ADDRESS:PORT");
        resolve.dnsServers = value;
        ++i;
        return "";
    }
    return std::nullopt;
}

} // namespace

Command parseCommandLine(const std::vector<std::string>& args)
{
    std::size_t i = 0;
    std::string verb = "serve";
    if (!args.empty() && !args[0].starts_with("-")) {
        verb = args[0];
        i = 1;
    }
    if (verb != "serve" && verb != "import" && verb != "resolve")
        return CommandError{"unknown command '" + verb + "'"};

    ServeCommand serve;
    ImportCommand import;
    ResolveCommand resolve;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-h" || arg == "--help")
            return HelpCommand{};
        if (arg == "--db") {
            if (!hasValue)
                return CommandError{"--db needs a path"};
            serve.db = import.db = resolve.db = args[++i];
        } else if (verb == "serve" && arg == "--listen") {
            if (!hasValue)
                return CommandError{"--listen needs ADDRESS:PORT"};
            const std::string& value = args[++i];
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !parsePort(std::string_view(value).substr(colon + 1), serve.port))
                return CommandError{"--listen needs ADDRESS:PORT, got '" + value + "'"};
            serve.address = value.substr(0, colon);
        } else if (verb == "serve" && arg == "--workers") {
            unsigned short workers = 0;
            if (!hasValue || !parsePort(args[i + 1], workers) || workers < 1 || workers > 64)
                return CommandError{"--workers needs a number from 1 to 64"};
            serve.workers = workers;
            ++i;
        } else if (verb == "serve" && arg == "--sample") {
            if (!hasValue)
                return CommandError{"--sample needs a file"};
            serve.sample = args[++i];
        } else if (verb == "serve" && arg == "--no-sample") {
            serve.loadSample = false;
        } else if (verb == "import" && arg == "--batch-rows") {
            int rows = 0;
            if (!hasValue || !parseNumber(args[i + 1], 1, 100'000'000, rows))
                return CommandError{"--batch-rows needs a number from 1 to 100000000"};
            import.batchRows = rows;
            ++i;
        } else if (verb == "import" && !arg.starts_with("-")) {
            import.files.push_back(arg);
        } else if (verb == "resolve" && (arg == "-" || !arg.starts_with("-"))) {
            resolve.files.push_back(arg);
        } else if (verb == "resolve") {
            const std::optional<std::string> error = resolveOption(args, i, resolve);
            if (!error)
                return CommandError{"unknown option '" + arg + "'"};
            if (!error->empty())
                return CommandError{*error};
        } else {
            return CommandError{"unknown option '" + arg + "'"};
        }
    }
    if (verb == "serve")
        return serve;
    if (verb == "resolve") {
        if (resolve.files.empty())
            return CommandError{"resolve needs at least one file (\"-\" for standard input)"};
        return resolve;
    }
    if (import.files.empty())
        return CommandError{"import needs at least one file"};
    return import;
}

} // namespace lookup
