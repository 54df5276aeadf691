#pragma once

// The service's command line:
// quorvel-service [serve|import|resolve|discover|verify] [options] [FILE...]

#include <string>
#include <variant>
#include <vector>

namespace lookup {

struct ServeCommand
{
    std::string db; // empty: the default location
    std::string address = "127.0.0.1";
    unsigned short port = 8470;
    int workers = 2;
    std::string sample; // loaded when the database is empty; "" = the bundled one
    bool loadSample = true;
    std::vector<std::string> allowedHosts; // --allowed-hosts, besides the listen address
    std::string locationDb;                // "" = the newest of the usual places
    // Discovery of an address asked for with no names, or with names older than discoverAfter.
    bool discover = false;
    int discoverAfterDays = 30;
    int discoverTimeoutMs = 5000;
    int discoverPerMinute = 10;             // per client address
    std::vector<std::string> discoverAllow; // CIDR ranges, special-purpose ones included
    std::vector<unsigned short> discoverPorts = {443};
    std::string dnsServers;
};

struct ImportCommand
{
    std::string db;
    std::vector<std::string> files; // "-": standard input
    std::string origin;             // --origin
    bool includesAnywhere = false;  // --follow-includes-anywhere
    long batchRows = 0;             // rows per transaction; 0: the import's default
};

struct ResolveCommand
{
    std::string db;
    std::vector<std::string> files; // "-": standard input
    int concurrency = 256;
    std::string dnsServers; // "" = the system's (/etc/resolv.conf)
    int timeoutMs = 2000;
    int tries = 2;
};

struct DiscoverCommand
{
    std::string db;
    std::vector<std::string> targets; // addresses, CIDR ranges, files of them, "-"
    std::vector<unsigned short> ports = {443};
    int concurrency = 256; // addresses in flight
    std::string dnsServers;
    int timeoutMs = 2000; // per DNS try and per handshake
    int tries = 2;
    long long maxAddresses = 65536;
};

struct VerifyCommand
{
    std::string db;
    std::vector<std::string> targets; // as discover's; none: every address held
    int concurrency = 256;            // queries in flight
    std::string dnsServers;
    int timeoutMs = 2000;
    int tries = 2;
    long long maxAddresses = 65536;
};

struct HelpCommand
{
};

struct CommandError
{
    std::string message;
};

using Command = std::variant<ServeCommand, ImportCommand, ResolveCommand, DiscoverCommand,
                             VerifyCommand, HelpCommand, CommandError>;

Command parseCommandLine(const std::vector<std::string>& args); // args without the program name

extern const char* const kUsage;

} // namespace lookup
