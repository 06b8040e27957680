#pragma once

// The benchmark process's own resident set, read from /proc/self.

#include <QByteArray>
#include <QFile>

namespace postwarden::bench {

constexpr qint64 megabyte = 1024 * 1024;

// A figure of /proc/self/status, in bytes.
inline qint64 statusFigure(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Sets the peak back to the present resident set.
inline bool resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace postwarden::bench
