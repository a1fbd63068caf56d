#pragma once

#include <QByteArray>
#include <QString>

// The user's small files (settings, prices) read whole, the one way: opening
// never waits (a FIFO without a writer) nor adopts a terminal, only a regular
// file is read, and a file that grows past its limit while being read counts
// as too large. The problem texts are lower case phrases that callers put
// after the file's name ("meterlark: price file X: not a regular file").
namespace SmallFile {

struct Read {
    enum class State { absent, read, failed };
    State state = State::absent;
    QByteArray bytes;  // read: the whole file
    QString problem;   // failed: what was wrong, e.g. "larger than 65536 bytes"
};

Read read(const QString &path, qint64 maximumBytes);

} // namespace SmallFile
