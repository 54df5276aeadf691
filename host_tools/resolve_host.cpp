#include "host_tools/resolve_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

QByteArray ResolveHost(const QByteArray& name)
{
    // The resolver takes a C string; a name with a zero byte inside would be asked truncated,
    // i.e. as some other name, so it cannot resolve.
    if (name.contains('\0'))
        return {};

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* list = nullptr;
    // An empty name is asked as an empty name, never as a null pointer.
    const char* host = name.isNull() ? "" : name.constData();
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return {};

    QByteArray result;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
            entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address;
        std::memcpy(&address, entry->ai_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
            result = QByteArray(text);
        break;
    }
    freeaddrinfo(list);
    return result;
}
