#pragma once
// What the accessibility bus is told about the keyboard focus, read where the bridge reads
// it: the accessible tree that Qt hands to its bridge, from the window down. Every object
// whose state says "focused" is reported so; a screen reader reads the deepest of them.
// Right is one line of such objects from the window down, ending at the focused control
// itself (or at the cell it is on), which carries a name.
//
//   QString fault = busFocusFault(dialog);      // empty when the bus reports the focus right
//   QVERIFY2(fault.isEmpty(), qPrintable(fault));
//   QCOMPARE(busFocusName(dialog), QStringLiteral("Month"));
#include <QAccessible>
#include <QApplication>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ondrel::testing {

/// An accessible object as a screen reader lists it: role, name and size.
inline QString describeAccessible(QAccessibleInterface *a)
{
    if (!a)
        return QStringLiteral("(nothing)");
    QString out = QStringLiteral("%1 \"%2\" %3x%4")
                      .arg(qAccessibleRoleString(a->role()))
                      .arg(a->text(QAccessible::Name))
                      .arg(a->rect().width())
                      .arg(a->rect().height());
    if (QObject *o = a->object())
        out += QStringLiteral(" (") + QString::fromLatin1(o->metaObject()->className()) +
               (o->objectName().isEmpty() ? QString() : QLatin1Char('#') + o->objectName()) + QLatin1Char(')');
    return out;
}

/// Every shown object under `root` (the window's interface) whose state says it has the
/// focus, parents before their children. Hidden objects and what they hold are skipped, as
/// a screen reader skips them.
inline void focusedUnder(QAccessibleInterface *iface, QList<QAccessibleInterface *> &out, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return;
    if (state.focused)
        out << iface;
    for (int i = 0; i < iface->childCount(); ++i)
        focusedUnder(iface->child(i), out, depth + 1);
}

inline QList<QAccessibleInterface *> busFocused(QWidget *window)
{
    QList<QAccessibleInterface *> out;
    focusedUnder(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

/// The object a screen reader reads as focused in `window`: the deepest that says so.
inline QAccessibleInterface *busFocus(QWidget *window)
{
    const QList<QAccessibleInterface *> focused = busFocused(window);
    return focused.isEmpty() ? nullptr : focused.last();
}

inline QString busFocusName(QWidget *window)
{
    QAccessibleInterface *a = busFocus(window);
    return a ? a->text(QAccessible::Name) : QString();
}

/// Whether `role` tells nothing of what a control does: a plain container's (a pane, a
/// group, a frame, a window's client area), a text's or a picture's.
inline bool saysNothingOfWhatItDoes(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::StaticText:
    case QAccessible::Graphic:
    case QAccessible::NoRole:
    case QAccessible::Client:
    case QAccessible::Window:
    case QAccessible::Pane:
    case QAccessible::Border:
    case QAccessible::Grouping:
    case QAccessible::Separator:
    case QAccessible::Whitespace:
    case QAccessible::Section:
    case QAccessible::Canvas:
    case QAccessible::LayeredPane:
    case QAccessible::Splitter:
    case QAccessible::Form:
    case QAccessible::Footer:
    case QAccessible::PropertyPage:
    case QAccessible::Application:
    case QAccessible::Desktop:
        return true;
    default:
        return false;
    }
}

/// What is wrong with what the bus is told has the focus in `window` while the focus is on
/// QApplication::focusWidget(); empty when nothing: the objects that say they have it make
/// one line from the window down, it ends at the focused control or one of its cells, and
/// that carries a name and a role that says what it is (no plain container's); a page tab
/// stands in a list of tabs that is named as well.
inline QString busFocusFault(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    const QList<QAccessibleInterface *> focused = busFocused(window);
    QStringList seen;
    for (QAccessibleInterface *a : focused)
        seen << describeAccessible(a);
    const QString all = QStringLiteral(" (the focus is on %1; focused on the bus: %2)")
                            .arg(focus ? QString::fromLatin1(focus->metaObject()->className()) + QStringLiteral(" \"") +
                                             focus->accessibleName() + QLatin1Char('"')
                                       : QStringLiteral("nothing"))
                            .arg(seen.isEmpty() ? QStringLiteral("nothing") : seen.join(QStringLiteral(", ")));
    if (!focus)
        return focused.isEmpty() ? QString() : QStringLiteral("focused without a focus") + all;
    QAccessibleInterface *deepest = busFocus(window);
    if (!deepest)
        return QStringLiteral("nothing focused") + all;
    for (qsizetype i = 1; i < focused.size(); ++i) {
        QAccessibleInterface *up = focused[i]->parent();
        while (up && up != focused[i - 1])
            up = up->parent();
        if (!up)
            return QStringLiteral("two places focused") + all;
    }
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(focus);
    const bool onControl = control && (deepest == control || deepest->parent() == control);
    if (!onControl)
        return QStringLiteral("another object than the focused control") + all;
    if (deepest->text(QAccessible::Name).trimmed().isEmpty())
        return QStringLiteral("without a name") + all;
    if (saysNothingOfWhatItDoes(deepest->role()))
        return QStringLiteral("with a role that says nothing of what it does") + all;
    if (deepest->role() == QAccessible::PageTab) {
        QAccessibleInterface *list = deepest->parent();
        if (!list || list->role() != QAccessible::PageTabList)
            return QStringLiteral("a page tab outside a list of tabs (in %1)").arg(describeAccessible(list)) + all;
        if (list->text(QAccessible::Name).trimmed().isEmpty())
            return QStringLiteral("a page tab in a list of tabs without a name (%1)").arg(describeAccessible(list)) +
                   all;
    }
    return {};
}

} // namespace ondrel::testing
