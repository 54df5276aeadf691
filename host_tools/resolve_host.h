#pragma once

#include <QByteArray>

// One blocking lookup of a host name: the first IPv4 address of the resolver's answer in dotted
// decimal form, or an empty text when no address was obtained. Never throws.
QByteArray ResolveHost(const QByteArray& name);
