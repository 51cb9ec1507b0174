#pragma once
// What the X server says of a window, asked with the desktop's own tools (x11-utils), for
// the tests that run on an X server of their own (own_x_server.h).
#include <QProcess>
#include <QRect>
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

/// The window `id` on the screen without the window manager's frame, as the X server shows
/// it; empty until the window manager has framed it and it is viewable.
inline QRect shownRect(WId id)
{
    if (!xTool(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(id), QStringLiteral("_NET_FRAME_EXTENTS")})
             .contains(QLatin1Char('=')))
        return {};
    const QString info = xTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexId(id)});
    if (!info.contains(QLatin1String("Map State: IsViewable")))
        return {};
    const auto field = [&](const QString &name) {
        const qsizetype at = info.indexOf(name + QLatin1Char(':'));
        if (at < 0)
            return -1;
        const qsizetype end = info.indexOf(QLatin1Char('\n'), at);
        return info.mid(at + name.size() + 1, end - at - name.size() - 1).trimmed().toInt();
    };
    return QRect(field(QStringLiteral("Absolute upper-left X")), field(QStringLiteral("Absolute upper-left Y")),
                 field(QStringLiteral("Width")), field(QStringLiteral("Height")));
}

} // namespace ondrel::testing
