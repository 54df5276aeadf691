#include "listing/tree_export.h"

#include "common/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

AppError createError(const QString& path, int error)
{
    return AppError(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(nativePath(path), qt_error_string(error)));
}

AppError writeError(const QString& path, int error)
{
    return AppError(QStringLiteral("Cannot write file \"%1\". %2")
                        .arg(nativePath(path), qt_error_string(error)));
}

// Closes the descriptor and removes the file it was made for unless released.
class TempFile final
{
public:
    TempFile(int fd, QByteArray name) : m_fd(fd), m_name(std::move(name)) {}
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const QByteArray& name() const { return m_name; }
    // Closes the descriptor; errno when that fails (a late write error), else 0.
    int close()
    {
        const int result = ::close(std::exchange(m_fd, -1));
        return result == 0 ? 0 : errno;
    }
    void keep() { m_name.clear(); }

private:
    int m_fd;
    QByteArray m_name;
};

// All of bytes, or the reason they did not fit: a short write is followed by one that says why.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        left -= n;
    }
    return 0;
}

// The file a path names, with symbolic links followed; a dangling link names the file to create.
QByteArray resolveLinks(QByteArray path)
{
    for (int hop = 0; hop < 40; ++hop) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n == target.size())
            return path;
        target.truncate(n);
        if (!target.startsWith('/'))
            target = path.left(path.lastIndexOf('/') + 1) + target;
        path = target;
    }
    return path;
}

// A FIFO, a device or a directory: written in place, never waiting for a reader.
void writeInPlace(const QString& path, const QByteArray& target, const QByteArray& bytes)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw createError(path, errno);
    TempFile file(fd, {});
    if (const int error = writeAll(file.fd(), bytes))
        throw writeError(path, error);
    if (const int error = file.close())
        throw writeError(path, error);
}

void replaceAtomically(const QString& path, const QByteArray& target, const struct stat* old,
                       const QByteArray& bytes)
{
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray name = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw createError(path, errno);
    TempFile file(fd, name);

    if (old) {
        // The owner can only be kept by a process allowed to give files away; the mode always.
        [[maybe_unused]] const int owned = ::fchown(file.fd(), old->st_uid, old->st_gid);
        if (::fchmod(file.fd(), old->st_mode & 07777) != 0)
            throw writeError(path, errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file.fd(), 0666 & ~mask) != 0)
            throw writeError(path, errno);
    }
    if (const int error = writeAll(file.fd(), bytes))
        throw writeError(path, error);
    if (::fsync(file.fd()) != 0 && errno != EINVAL)
        throw writeError(path, errno);
    if (const int error = file.close())
        throw writeError(path, error);
    if (::rename(file.name().constData(), target.constData()) != 0)
        throw writeError(path, errno);
    file.keep();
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
        throw AppError(QStringLiteral("Write error. %1").arg(out.errorString()));
}

void exportTreeToFile(const QString& path, const std::vector<TreeLine>& lines)
{
    // Over the file size limit a write must fail with EFBIG, not end the program.
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    Q_UNUSED(ignored);

    const QByteArray bytes = treeLinesBytes(lines);
    const QByteArray target = resolveLinks(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
    struct stat old;
    if (::stat(target.constData(), &old) != 0) {
        if (errno != ENOENT)
            throw createError(path, errno);
        replaceAtomically(path, target, nullptr, bytes);
    } else if (S_ISREG(old.st_mode)) {
        replaceAtomically(path, target, &old, bytes);
    } else {
        writeInPlace(path, target, bytes);
    }
}
