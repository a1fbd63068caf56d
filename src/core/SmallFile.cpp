/*
 * Reads one file into memory through a single descriptor and returns the bytes, a problem phrase
 * or absent. Type and size come from the opened descriptor, so they describe the file that is then
 * read in a loop to its end. UniqueFd closes it on every return.
 */
#include "SmallFile.h"

#include "UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SmallFile {

namespace {

Read failed(QString problem)
{
    return {Read::State::failed, {}, std::move(problem)};
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Read read(const QString &path, qint64 maximumBytes)
{
    const QByteArray native = QFile::encodeName(path);
    const UniqueFd file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        // Saved before a further call can overwrite errno.
        const int error = errno;
        if (error == ENOENT)
            return {};
        return failed(QStringLiteral("cannot be opened (%1)").arg(errnoText(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(QStringLiteral("cannot be examined (%1)").arg(errnoText(errno)));
    if (S_ISDIR(st.st_mode))
        return failed(QStringLiteral("a directory, not a file"));
    if (!S_ISREG(st.st_mode))
        return failed(QStringLiteral("not a regular file"));

    // Up to one byte past the limit: the file may grow while it is read.
    QByteArray bytes;
    // The size is only a first guess. With a limit of 65536, a 100-byte file gets 101 bytes, and
    // the spare one lets the next read report the end without growing the buffer. A reported size
    // of 0 starts at 1 byte and doubles.
    bytes.resize(qsizetype(std::min<qint64>(st.st_size, maximumBytes) + 1));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maximumBytes)
                return failed(QStringLiteral("larger than %1 bytes").arg(maximumBytes));
            // filled is at most the limit here, so the buffer does grow and read is not given a
            // zero length, whose result of 0 would pass for the end of the file.
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, maximumBytes + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(QStringLiteral("cannot be read (%1)").arg(errnoText(errno)));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maximumBytes)
        return failed(QStringLiteral("larger than %1 bytes").arg(maximumBytes));
    bytes.truncate(filled);
    return {Read::State::read, std::move(bytes), {}};
}

} // namespace SmallFile
