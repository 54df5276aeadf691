#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QIODevice;

// One node of the result tree in tree order: its depth (root 0) and its text in GBK bytes.
struct TreeLine
{
    int level;
    QByteArray text;
};

// The export format: level x TAB, the text, CR LF for every line.
QByteArray treeLinesBytes(const std::vector<TreeLine>& lines);

// Writes the lines to out; throws AppError when the device takes less than all of them.
void writeTreeLines(QIODevice& out, const std::vector<TreeLine>& lines);

// Writes the lines to the file at path so that a failure never costs the old file: they go to a
// new file in the same folder, which replaces the old one (keeping its permissions) only once it
// is written, flushed and synced. Through a symbolic link the file it names is replaced. A target
// that is no regular file (a FIFO, a device) is written directly, without waiting: a FIFO
// without a reader fails at once. Throws AppError "Cannot create file "<path>". <reason>" when
// the file cannot be created and "Cannot write file "<path>". <reason>" when writing it fails,
// with the system's reason; the partial file is removed then.
void exportTreeToFile(const QString& path, const std::vector<TreeLine>& lines);
