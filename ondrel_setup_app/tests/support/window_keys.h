#pragma once
// Keys as the keyboard sends them: to the application's focus window, or nowhere when it
// has none (a window that lost the activation takes no key).
//
//   QVERIFY(tabTo([](QWidget *w) { return w->accessibleName() == "Documentation"; }));
//   QVERIFY(press(Qt::Key_Return));
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace ondrel::testing {

/// One key press and release, sent to the window that has the keyboard (none: lost).
inline bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (!window)
        return false;
    QTest::keyClick(window, key, modifiers);
    return true;
}

/// Types `text` (Latin-1) key by key into the window that has the keyboard (none: lost).
inline bool typeKeys(const QString &text)
{
    for (const QChar c : text) {
        QWindow *window = QGuiApplication::focusWindow();
        if (!window)
            return false;
        QTest::keyClick(window, c.toLatin1());
    }
    return true;
}

/// The control as a test names it: its class, object name and accessible name.
inline QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString out = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        out += QLatin1Char('#') + w->objectName();
    if (!w->accessibleName().isEmpty())
        out += QStringLiteral(" \"%1\"").arg(w->accessibleName());
    return out;
}

/// Presses Tab until the focus is on a control that `wanted` accepts (at most a round).
inline bool tabTo(const std::function<bool(QWidget *)> &wanted)
{
    for (int i = 0; i < 200; ++i) {
        if (QApplication::focusWidget() && wanted(QApplication::focusWidget()))
            return true;
        if (!press(Qt::Key_Tab))
            return false;
    }
    return false;
}

} // namespace ondrel::testing
