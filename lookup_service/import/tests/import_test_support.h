/*
 * Test helpers that drive a RecordReader over a whole file and keep each record as "name ip" text,
 * together with the reader's format, stats and byte counts. They also gzip bytes, write and read
 * temporary files, and generate numbered CSV input. readAll calls next() until it returns false.
 * After each batch it checks the batch limit and that consumed bytes never pass the file size, and
 * any breach aborts the run through qFatal.
 */
#pragma once

// Helpers of the importer tests: whole files read through RecordReader, gzip made with zlib.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/import/record_reader.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

namespace import_test {

// Result of one full read. Format and compressed are taken right after opening; stats and byte
// counts are taken after the last batch.
struct ReadResult
{
    QStringList records; // "name ip"
    lookup::ReadStats stats;
    QString format;
    bool compressed = false;
    std::uint64_t bytesConsumed = 0;
    std::uint64_t fileSize = 0;
};

inline QString recordText(const lookup::ImportRecord& record)
{
    return QString::fromStdString(record.name + ' ' + lookup::formatIpv4(record.ip));
}

inline ReadResult readAll(const QString& path, std::size_t batch = 1000,
                          const lookup::ReadOptions& options = {})
{
    lookup::RecordReader reader(path.toStdString(), options);
    ReadResult result;
    result.format = QString::fromUtf8(lookup::formatName(reader.format()));
    result.compressed = reader.compressed();
    std::vector<lookup::ImportRecord> out;
    bool more = true;
    while (more) {
        out.clear();
        // The loop stops once next() returns false, but the records of that final call are still
        // collected below.
        more = reader.next(out, batch);
        if (out.size() > batch)
            qFatal("batch of %zu records over its max %zu", out.size(), batch);
        for (const lookup::ImportRecord& record : out)
            result.records << recordText(record);
        if (reader.bytesConsumed() > reader.fileSize())
            qFatal("more bytes consumed than the file has");
    }
    result.stats = reader.stats();
    result.bytesConsumed = reader.bytesConsumed();
    result.fileSize = reader.fileSize();
    return result;
}

// One gzip member of data.
inline QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a raw zlib
    // stream, which gives the one-member gzip the reader sees.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound gives a worst-case size, so a single deflate call with Z_FINISH is expected to
    // reach Z_STREAM_END. The 64 bytes are extra slack.
    QByteArray out(int(deflateBound(&stream, uLong(data.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate did not finish");
    // Shrink to the bytes actually written.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Lines "hostN.example.com,192.0.2.M" for N in [0, count), and the records they give.
inline QByteArray numberedCsv(int count, QStringList* records = nullptr)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("host%1.example.com").arg(i);
        // The last octet wraps at 256, so past 256 lines the addresses repeat while the names stay
        // unique. For example, i=300 gives host300.example.com,192.0.2.44.
        const QString ip = QStringLiteral("192.0.2.%1").arg(i % 256);
        text += (name + ',' + ip + '\n').toUtf8();
        if (records)
            *records << name + ' ' + ip;
    }
    return text;
}

} // namespace import_test
