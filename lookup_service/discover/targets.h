#pragma once

// What discovery is pointed at: IPv4 addresses and CIDR ranges, given on the command line or as
// lines of files ("-": standard input), handed out one address at a time so that a range costs
// no memory. Lines that are neither are counted and skipped; a range larger than the maximum is
// refused.

#include "lookup_service/job/summary_line.h"
#include "lookup_service/resolve/name_list.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

inline constexpr std::uint64_t kDefaultMaxAddresses = 65536; // a /16

class TargetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct AddressRange
{
    std::uint32_t first = 0;
    std::uint64_t count = 0; // 1 for an address, up to 2^32 for 0.0.0.0/0
};

// "192.0.2.7" or "192.0.2.0/24"; host bits under the prefix are cleared.
std::optional<AddressRange> parseRange(std::string_view text);

// True for an argument that names an address or a range rather than a file.
bool looksLikeRange(std::string_view text);

class TargetList final
{
public:
    // Throws TargetError when an argument is a range larger than maxAddresses.
    TargetList(const std::vector<std::string>& args, std::uint64_t maxAddresses);

    // As NameList: Name when `address` holds the next address.
    NameList::Next next(std::uint32_t& address);
    int waitFd() const { return m_files.waitFd(); }
    // Lines and rejected lines of the files, and files that could not be read.
    const NameListStats& stats() const { return m_files.stats(); }
    std::uint64_t bytesTotal() const { return m_files.bytesTotal(); }
    std::uint64_t bytesDone() const { return m_files.bytesDone(); }

private:
    std::vector<AddressRange> m_given; // on the command line, in reverse order
    std::vector<std::string> m_paths;
    NameList m_files;
    AddressRange m_current;
    std::string m_line;
};

// "; 3 lines skipped (first: …)" on a summary line, when lines of the targets were skipped.
void appendSkippedTargets(SummaryLine& line, const NameListStats& targets);

} // namespace lookup
