/*
 * Turns the argument list, without the program name, into one Command variant. The first argument
 * is the verb unless it starts with "-", in which case the verb is serve. One left-to-right pass
 * then accepts only the options that belong to that verb. Helpers that take a value get the loop
 * index by reference and move it past the value they consume. They return nullopt for "not my
 * option", "" for accepted, or an error message. After the loop the verb picks which struct is
 * returned; discover, resolve and import insist on at least one target or file.
 */
#include "lookup_service/command/command_line.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>

namespace lookup {

const char* const kUsage =
    "Usage:\n"
    "  quorvel-service [serve] [--db DB] [--listen ADDRESS:PORT] [--workers N]\n"
    "                  [--sample FILE | --no-sample] [--allowed-hosts NAME,...]\n"
    "                  [--location-db PATH] [--discover [--discover-after DAYS]\n"
    "                  [--discover-timeout MS] [--discover-rate N] [--discover-allow CIDR,...]\n"
    "                  [--discover-ports 443,...] [--dns-server ADDRESS:PORT]]\n"
    "  quorvel-service import [--db DB] [--origin NAME] [--follow-includes-anywhere]\n"
    "                  [--batch-rows N] FILE...\n"
    "  quorvel-service resolve [--db DB] [--concurrency N] [--dns-server ADDRESS:PORT]\n"
    "                  [--timeout MS] [--tries N] FILE...\n"
    "  quorvel-service discover [--db DB] [--ports 443,8443] [--concurrency N]\n"
    "                  [--dns-server ADDRESS:PORT] [--timeout MS] [--tries N]\n"
    "                  [--max-addresses N] TARGET...\n"
    "  quorvel-service verify [--db DB] [--concurrency N] [--dns-server ADDRESS:PORT]\n"
    "                  [--timeout MS] [--tries N] [--max-addresses N] [TARGET...]\n"
    "\n"
    "serve   answers the desktop program's listing and location queries (default\n"
    "        127.0.0.1:8470); an empty database is first filled with the sample data.\n"
    "import  loads name/address files: CSV or TSV (name,ip or ip,name), forward-DNS JSON\n"
    "        lines, passive-DNS JSON lines, zone files; gzip or plain; \"-\" for standard\n"
    "        input. --origin for zone files without $ORIGIN; $INCLUDE is followed inside the\n"
    "        zone file's folder only, unless --follow-includes-anywhere. Committed every\n"
    "        --batch-rows rows (default 2000000).\n"
    "resolve looks up the A records of host names (one a line, '#' comments, \"-\" for\n"
    "        standard input) through the system's DNS servers and records the addresses;\n"
    "        --concurrency queries in flight (default 256), --dns-server instead of\n"
    "        /etc/resolv.conf, --timeout per try in milliseconds (default 2000), --tries\n"
    "        (default 2).\n"
    "discover finds the names on addresses: their PTR names and the names of the TLS\n"
    "        certificates they present on --ports (default 443), each kept only when its\n"
    "        own A records include the address. It connects to every target. A TARGET\n"
    "        is an IPv4 address, a CIDR range, a file of those, or \"-\" for standard\n"
    "        input; --concurrency addresses in flight (default 256), --timeout per\n"
    "        handshake and DNS try (default 2000), --max-addresses per range (default\n"
    "        65536).\n"
    "verify  asks DNS again for the stored names of the TARGETs' addresses (default: all):\n"
    "        a name still pointing there is seen again, one that no longer does is\n"
    "        marked gone; timeouts and SERVFAIL change nothing.\n"
    "--discover  serve: discovers an address asked for that has no names, or names older\n"
    "        than --discover-after days (default 30), before answering, within\n"
    "        --discover-timeout (default 5000 ms), at most --discover-rate per minute for\n"
    "        one client (default 10), on --discover-ports (default 443); never in\n"
    "        special-purpose ranges (private, loopback, ...) unless --discover-allow names\n"
    "        them. Off by default: it connects to the addresses users ask for.\n"
    "--allowed-hosts  host names requests may name besides the listen address and the\n"
    "        loopback names (others get 421); \"*\" for any\n"
    "--location-db  libloc's database, default the newer of\n"
    "        /var/lib/location/database.db and /usr/share/libloc-location/location.db\n"
    "--db    the SQLite database file, default $XDG_DATA_HOME/quorvel/hosts.sqlite,\n"
    "        or a PostgreSQL connection URI: postgresql://user@host/dbname,\n"
    "        postgresql:///dbname?host=/run/postgresql\n";

namespace {

// Accepts only a whole decimal string: from_chars for an unsigned value rejects a sign and empty
// text, trailing characters fail the end check, and anything above 65535 is refused; 0 passes
// here, so callers that forbid it check for it themselves.
bool parsePort(std::string_view text, unsigned short& port)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For example, "8470" passes; "84x" stops parsing at 'x', so end is short of the text's end;
    // "70000" parses but is over the limit.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    // port is written only on success, so on failure the caller's default survives.
    port = static_cast<unsigned short>(value);
    return true;
}

// Like parsePort, but for int with an inclusive [low, high] range; "-5" parses and is then
// rejected by a low of 0 or 1, and the field keeps its default unless the parse succeeds.
bool parseNumber(const std::string& text, int low, int high, int& number)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    number = value;
    return true;
}

// args[i]'s number in args[i + 1] into field: "" when it is one, else the message.
std::string numberOption(const std::vector<std::string>& args, std::size_t& i, int low, int high,
                         int& field)
{
    // When the option is the last argument the value is empty, which from_chars rejects, so
    // "--timeout" alone yields the message rather than reading past args.
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    if (!parseNumber(value, low, high, field))
        return args[i] + " needs a number from " + std::to_string(low) + " to " +
               std::to_string(high);
    // Consumes the value; the caller's loop increment then moves to the argument after it.
    ++i;
    return "";
}

// The DNS options of resolve and discover; nullopt when arg is not one of them.
template <typename Command>
std::optional<std::string> resolveOption(const std::vector<std::string>& args, std::size_t& i,
                                         Command& resolve)
{
    // Works for any struct with concurrency, timeoutMs, tries and dnsServers, which covers
    // resolve, discover and verify (the last two reach it through targetOption).
    const std::string& arg = args[i];
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    // Captures i by reference, so numberOption's ++i advances the caller's loop index.
    const auto number = [&](int low, int high, int& field) {
        return numberOption(args, i, low, high, field);
    };
    if (arg == "--concurrency")
        return number(1, 10000, resolve.concurrency);
    if (arg == "--timeout")
        return number(1, 600000, resolve.timeoutMs);
    if (arg == "--tries")
        return number(1, 10, resolve.tries);
    // Only emptiness is checked here; the text is stored as given.
    if (arg == "--dns-server") {
        if (value.empty())
            return std::string("--dns-server needs ADDRESS:PORT");
        resolve.dnsServers = value;
        ++i;
        return "";
    }
    return std::nullopt;
}

// Clears first, so a repeated --ports replaces the list, including the {443} default, rather than
// adding to it.
bool parsePorts(const std::string& text, std::vector<unsigned short>& ports)
{
    ports.clear();
    std::size_t start = 0;
    // The loop runs once more when start == size. An empty text or a trailing comma therefore
    // yields an empty piece, which parsePort rejects: "443," fails.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        unsigned short port = 0;
        if (!parsePort(std::string_view(text).substr(start, comma - start), port) || port == 0)
            return false;
        // Duplicates are dropped and first-seen order is kept: "443,8443,443" gives {443, 8443}.
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
        start = comma + 1;
    }
    // The 64 limit applies after duplicates are removed, so a long list of one repeated port is
    // still accepted.
    return !ports.empty() && ports.size() <= 64;
}

// The options of the commands that take targets, then the DNS ones; nullopt when arg is none
// of them.
template <typename Command>
std::optional<std::string> targetOption(const std::vector<std::string>& args, std::size_t& i,
                                        Command& discover)
{
    // Shared by discover and verify; each option here writes the member of the command type it is
    // instantiated with.
    const std::string& arg = args[i];
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    // if constexpr keeps the ports branch out of the VerifyCommand instantiation, which has no
    // ports member, so --ports is an unknown option for verify.
    if constexpr (std::is_same_v<Command, DiscoverCommand>) {
        if (arg == "--ports") {
            if (!parsePorts(value, discover.ports))
                return std::string("--ports needs ports from 1 to 65535, separated by commas");
            ++i;
            return "";
        }
    }
    // Upper bound 16777216 is 2^24; the int result is widened into the long long member.
    if (arg == "--max-addresses") {
        int number = 0;
        if (!parseNumber(value, 1, 16777216, number))
            return std::string("--max-addresses needs a number from 1 to 16777216");
        discover.maxAddresses = number;
        ++i;
        return "";
    }
    // Anything else falls through to the DNS options, so their nullopt reaches the caller as
    // "unknown option".
    return resolveOption(args, i, discover);
}

// Appends the comma-separated items of text.
void addList(std::string_view list, std::vector<std::string>& items)
{
    // Empty items are skipped: "a,,b," appends "a" and "b". With no comma, find gives npos and min
    // turns it into the remaining length; remove_prefix is clamped the same way, so the last item
    // empties the view.
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (comma > 0)
            items.emplace_back(list.substr(0, comma));
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
}

// serve's discovery options; nullopt when arg is none of them.
std::optional<std::string> serveDiscoverOption(const std::vector<std::string>& args, std::size_t& i,
                                               ServeCommand& serve)
{
    // serve does not share resolveOption because ServeCommand has no concurrency, timeout or tries
    // members.
    const std::string& arg = args[i];
    const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    const auto number = [&](int low, int high, int& field) {
        return numberOption(args, i, low, high, field);
    };
    // A bare flag: it takes no value and leaves i alone.
    if (arg == "--discover") {
        serve.discover = true;
        return "";
    }
    if (arg == "--discover-after")
        return number(0, 36500, serve.discoverAfterDays);
    if (arg == "--discover-timeout")
        return number(1, 60000, serve.discoverTimeoutMs);
    if (arg == "--discover-rate")
        return number(1, 100000, serve.discoverPerMinute);
    // Repeated --discover-allow options accumulate, unlike the port lists, which replace. The
    // ranges are not checked here; liveDiscoveryOptions in main parses them and fails the serve.
    if (arg == "--discover-allow") {
        if (value.empty())
            return std::string("--discover-allow needs CIDR[,CIDR...]");
        addList(args[++i], serve.discoverAllow);
        return "";
    }
    if (arg == "--discover-ports") {
        if (!parsePorts(value, serve.discoverPorts))
            return std::string("--discover-ports needs ports from 1 to 65535, separated by "
                               "commas");
        ++i;
        return "";
    }
    // serve's own copy of the DNS server option, stored into the single dnsServers member.
    if (arg == "--dns-server") {
        if (value.empty())
            return std::string("--dns-server needs ADDRESS:PORT");
        serve.dnsServers = args[++i];
        return "";
    }
    return std::nullopt;
}

} // namespace

// --db is the only option written into every struct, so its position relative to the verb's other
// options does not matter.
Command parseCommandLine(const std::vector<std::string>& args)
{
    std::size_t i = 0;
    std::string verb = "serve";
    // "--db x" therefore means serve, while a first argument such as "hosts.csv" becomes the verb
    // and is reported as an unknown command.
    if (!args.empty() && !args[0].starts_with("-")) {
        verb = args[0];
        i = 1;
    }
    if (verb != "serve" && verb != "import" && verb != "resolve" && verb != "discover" &&
        verb != "verify")
        return CommandError{"unknown command '" + verb + "'"};

    ServeCommand serve;
    ImportCommand import;
    ResolveCommand resolve;
    DiscoverCommand discover;
    VerifyCommand verify;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // Help wins wherever it appears, but only if no earlier argument already produced an
        // error, since errors return as soon as they are met.
        if (arg == "-h" || arg == "--help")
            return HelpCommand{};
        if (arg == "--db") {
            if (!hasValue)
                return CommandError{"--db needs a path"};
            // Chained assignment: every struct gets the same path, whichever verb is returned.
            serve.db = import.db = resolve.db = discover.db = verify.db = args[++i];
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
            // parsePort is reused because 1..64 fits an unsigned short; hasValue is tested first,
            // so args[i + 1] is read only when it exists.
            unsigned short workers = 0;
            if (!hasValue || !parsePort(args[i + 1], workers) || workers < 1 || workers > 64)
                return CommandError{"--workers needs a number from 1 to 64"};
            serve.workers = workers;
            ++i;
        } else if (verb == "serve" && arg == "--sample") {
            if (!hasValue)
                return CommandError{"--sample needs a file"};
            // --sample and --no-sample may both be given; main loads a sample only while
            // loadSample is true.
            serve.sample = args[++i];
        } else if (verb == "serve" && arg == "--allowed-hosts") {
            if (!hasValue || args[i + 1].empty())
                return CommandError{"--allowed-hosts needs NAME[,NAME...]"};
            addList(args[++i], serve.allowedHosts);
        } else if (verb == "serve" && arg == "--location-db") {
            if (!hasValue)
                return CommandError{"--location-db needs a path"};
            serve.locationDb = args[++i];
        } else if (verb == "serve" && arg == "--no-sample") {
            serve.loadSample = false;
        } else if (verb == "import" && arg == "--batch-rows") {
            // Read as int, then stored in the long member; the range checked is 1 to 100,000,000.
            int rows = 0;
            if (!hasValue || !parseNumber(args[i + 1], 1, 100'000'000, rows))
                return CommandError{"--batch-rows needs a number from 1 to 100000000"};
            import.batchRows = rows;
            ++i;
        } else if (verb == "serve" && arg.starts_with("-")) {
            // nullopt means no helper recognised the option; a non-empty string is its own
            // message; "" means accepted.
            const std::optional<std::string> error = serveDiscoverOption(args, i, serve);
            if (!error)
                return CommandError{"unknown option '" + arg + "'"};
            if (!error->empty())
                return CommandError{*error};
        } else if (verb == "import" && (arg == "-" || !arg.starts_with("-"))) {
            import.files.push_back(arg);
        } else if (verb == "import" && arg == "--origin") {
            // This branch is reached only because the file branch above excludes arguments
            // starting with "-".
            if (!hasValue)
                return CommandError{"--origin needs a domain name"};
            import.origin = args[++i];
        } else if (verb == "import" && arg == "--follow-includes-anywhere") {
            import.includesAnywhere = true;
        } else if (verb == "resolve" && (arg == "-" || !arg.starts_with("-"))) {
            // "-" is taken as a file name (standard input), not as an option, because of the
            // explicit arg == "-" test.
            resolve.files.push_back(arg);
        } else if (verb == "resolve") {
            // Every other dash argument for resolve goes to the DNS options.
            const std::optional<std::string> error = resolveOption(args, i, resolve);
            if (!error)
                return CommandError{"unknown option '" + arg + "'"};
            if (!error->empty())
                return CommandError{*error};
        } else if (verb == "discover" && (arg == "-" || !arg.starts_with("-"))) {
            discover.targets.push_back(arg);
        } else if (verb == "discover") {
            // Instantiated with DiscoverCommand, so --ports and --max-addresses are accepted here.
            const std::optional<std::string> error = targetOption(args, i, discover);
            if (!error)
                return CommandError{"unknown option '" + arg + "'"};
            if (!error->empty())
                return CommandError{*error};
        } else if (verb == "verify" && (arg == "-" || !arg.starts_with("-"))) {
            verify.targets.push_back(arg);
        } else if (verb == "verify") {
            // Instantiated with VerifyCommand: --max-addresses and the DNS options, but not
            // --ports.
            const std::optional<std::string> error = targetOption(args, i, verify);
            if (!error)
                return CommandError{"unknown option '" + arg + "'"};
            if (!error->empty())
                return CommandError{*error};
        } else {
            // Reached by a non-dash argument for serve and by unknown dash options for import.
            return CommandError{"unknown option '" + arg + "'"};
        }
    }
    // Emptiness is checked only after the loop, so targets and files may be placed anywhere among
    // the options.
    if (verb == "discover") {
        if (discover.targets.empty())
            return CommandError{"discover needs at least one target (\"-\" for standard input)"};
        return discover;
    }
    // verify with no targets is valid and means every address held.
    if (verb == "verify")
        return verify;
    if (verb == "serve")
        return serve;
    if (verb == "resolve") {
        if (resolve.files.empty())
            return CommandError{"resolve needs at least one file (\"-\" for standard input)"};
        return resolve;
    }
    // By elimination the verb is import here.
    if (import.files.empty())
        return CommandError{"import needs at least one file (\"-\" for standard input)"};
    return import;
}

} // namespace lookup
