#include "common/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Making a converter looks the code page up every time, which costs more than converting a
// domain name; one converter per thread is reused instead. Each call starts from a reset state,
// as a new converter would, so a piece cut inside a character never runs into the next call.

QString fromGbk(const QByteArray& bytes)
{
    thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder.decode(bytes);
}

QByteArray toGbk(const QString& text)
{
    thread_local QStringEncoder encoder("GBK");
    encoder.resetState();
    return encoder.encode(text);
}
