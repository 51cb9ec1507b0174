#pragma once
// What the X server says of a window, asked with the desktop's own tools (x11-utils), for
// the tests that run on an X server of their own (own_x_server.h).
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ondrel::testing {

/// The output of an X tool (xprop, xwininfo); empty when it did not end.
inline QString xTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

/// A window's id as the X tools take it.
inline QString hexId(WId id) { return QStringLiteral("0x") + QString::number(quint64(id), 16); }

} // namespace ondrel::testing
