#pragma once

// The service's command line: quorvel-service [serve|import|resolve] [options] [FILE...]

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
};

struct ImportCommand
{
    std::string db;
    std::vector<std::string> files;
    long batchRows = 0; // rows per transaction; 0: the import's default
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

struct HelpCommand
{
};

struct CommandError
{
    std::string message;
};

using Command =
    std::variant<ServeCommand, ImportCommand, ResolveCommand, HelpCommand, CommandError>;

Command parseCommandLine(const std::vector<std::string>& args); // args without the program name

extern const char* const kUsage;

} // namespace lookup
