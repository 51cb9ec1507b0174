#pragma once
// Shows its first child in narrow windows (below 700 logical pixels) and its second
// child otherwise; switches as the window is resized.
//
//   auto *r = new Responsive(new NarrowLayout, new WideLayout, parent, tabStopsInReadingOrder);
//   setCounterpartKey(narrowQrTile, QStringLiteral("scanQrCode"));   // the same control
//   setCounterpartKey(wideQrCard, QStringLiteral("scanQrCode"));     // in the other layout
//
// The keyboard focus goes along when the layout changes: from a control to the control
// of the other layout with the same counterpart key; from a control without one there,
// to the counterpart of the nearest control before or after it in the layout's reading
// order that has one.
#include <QList>
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

#include <functional>

namespace ondrel {

/// Names `control` as the same control for the user as the control of the other layout
/// of a Responsive that carries the same key.
void setCounterpartKey(QWidget *control, const QString &key);
QString counterpartKey(const QWidget *control);

class Responsive : public QWidget {
    Q_OBJECT
public:
    /// The Tab stops of a layout in the order the user reads them.
    using ReadingOrder = std::function<QList<QWidget *>(QWidget *layout)>;

    /// `order` finds the nearest counterpart of a control that has none of its own
    /// (without one: the order in which the layout's widgets were made).
    Responsive(QWidget *mobileChild, QWidget *desktopChild, QWidget *parent = nullptr, ReadingOrder order = {});

    QWidget *mobileChild() const { return m_mobile; }
    QWidget *desktopChild() const { return m_desktop; }
    QWidget *currentChild() const;

signals:
    void layoutChanged(bool mobile);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void watchWindow();
    void update();
    /// The control of `layout` that stands for `control` of `from`, or null.
    QWidget *counterpartIn(QWidget *layout, QWidget *control, QWidget *from) const;

    QWidget *m_mobile;
    QWidget *m_desktop;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_window;
    ReadingOrder m_order;
};

} // namespace ondrel
