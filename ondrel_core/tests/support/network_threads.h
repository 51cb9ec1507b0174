#pragma once
// How many network threads of Qt's HTTP layer this process runs now (read from the names
// of its threads: a network access manager's thread calls itself so).
#include <QDir>
#include <QFile>

namespace ondrel::testing {

inline int networkThreadCount()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

} // namespace ondrel::testing
