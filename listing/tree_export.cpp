#include "listing/tree_export.h"

#include "common/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

namespace {

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

AppError writeError(const QIODevice& device)
{
    if (const auto* file = qobject_cast<const QFileDevice*>(&device)) {
        return AppError(QStringLiteral("Cannot write file \"%1\". %2")
                            .arg(nativePath(file->fileName()), file->errorString()));
    }
    return AppError(QStringLiteral("Write error. %1").arg(device.errorString()));
}

} // namespace

QByteArray treeLinesBytes(const std::vector<TreeLine>& lines)
{
    qsizetype size = 0;
    for (const TreeLine& line : lines)
        size += qMax(line.level, 0) + line.text.size() + 2;
    QByteArray bytes;
    bytes.reserve(size);
    for (const TreeLine& line : lines) {
        bytes.append(qMax(line.level, 0), '\t');
        bytes.append(line.text);
        bytes.append("\r\n", 2);
    }
    return bytes;
}

void writeTreeLines(QIODevice& out, const std::vector<TreeLine>& lines)
{
    const QByteArray bytes = treeLinesBytes(lines);
    if (out.write(bytes) != bytes.size())
        throw writeError(out);
}

void exportTreeToFile(const QString& path, const std::vector<TreeLine>& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2")
                           .arg(nativePath(path), file.errorString()));
    }
    writeTreeLines(file, lines);
    // Buffered bytes reach the disk only here; a full disk must not pass for success.
    if (!file.flush())
        throw writeError(file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw writeError(file);
}
