// Any bytes as a certificate: refused or read, never more names than the bound, each a
// normalised host name.

#include "lookup_service/discover/certificate_names.h"
#include "lookup_service/import/domain_names.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kLimit = 8;
    const auto found = lookup::certificateNamesOfDer({data, size}, kLimit);
    if (!found)
        return 0;
    if (found->names.size() > kLimit)
        std::abort();
    for (const std::string& name : found->names) {
        if (lookup::normaliseName(name) != name)
            std::abort();
    }
    return 0;
}
