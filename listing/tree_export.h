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

// Writes the lines to out in one go; throws AppError when the device reports a failed write.
void writeTreeLines(QIODevice& out, const std::vector<TreeLine>& lines);

// Creates (truncating) the file at path for reading and writing and writes the lines.
// Throws AppError "Cannot create file "<path>". <reason>" when it cannot be created, and an
// AppError naming the file when writing, flushing or closing it fails.
void exportTreeToFile(const QString& path, const std::vector<TreeLine>& lines);
