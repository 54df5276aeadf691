/*
 * Helpers shared by the import parsers: a display name for each input format, a test for IPv6
 * address text, and appendRecord, which normalises a name into a new record or reports why the
 * name was refused.
 */
#include "lookup_service/import/import_record.h"

#include "lookup_service/import/domain_names.h"

#include <arpa/inet.h>

namespace lookup {

std::string_view formatName(InputFormat format)
{
    switch (format) {
    case InputFormat::Csv:
        return "CSV";
    case InputFormat::Tsv:
        return "TSV";
    case InputFormat::ForwardDnsJson:
        return "forward-DNS JSON";
    case InputFormat::PassiveDnsJson:
        return "passive-DNS JSON";
    case InputFormat::ZoneFile:
        return "zone file";
    }
    return "unknown";
}

bool isIpv6Address(std::string_view text)
{
    // The length bounds keep the copy and its terminating NUL within the 46-byte buffer, since
    // inet_pton needs a C string.
    if (text.size() < 2 || text.size() > 45 || text.find(':') == std::string_view::npos)
        return false;
    char buffer[46];
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    in6_addr address;
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

LineOutcome appendRecord(std::string_view rawName, std::uint32_t ip, std::vector<ImportRecord>& out,
                         std::int64_t seen)
{
    // The name is normalised straight into the new record. On refusal the record is popped, so out
    // is left unchanged.
    ImportRecord& record = out.emplace_back();
    if (const char* why = normaliseNameInto(rawName, record.name)) {
        out.pop_back();
        return LineOutcome::rejected("bad name: ", why);
    }
    record.ip = ip;
    record.seen = seen;
    return LineOutcome::records();
}

} // namespace lookup
