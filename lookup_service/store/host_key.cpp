/*
 * Joins a registrable domain and a full name with a 0 byte into a listing key, and takes the name
 * back from after the first 0 byte.
 */
#include "lookup_service/store/host_key.h"

namespace lookup {

std::string makeHostKey(std::string_view registrableDomain, std::string_view name)
{
    std::string key;
    key.reserve(registrableDomain.size() + 1 + name.size());
    key.append(registrableDomain);
    key.push_back('\0');
    key.append(name);
    return key;
}

std::string_view nameOfKey(std::string_view key)
{
    const std::size_t zero = key.find('\0');
    return zero == std::string_view::npos ? key : key.substr(zero + 1);
}

} // namespace lookup
