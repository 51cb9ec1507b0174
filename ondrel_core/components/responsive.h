#pragma once
// Shows its first child in narrow windows (below 700 logical pixels) and its second
// child otherwise; switches as the window is resized.
//
//   auto *r = new Responsive(new NarrowLayout, new WideLayout, parent);
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

namespace ondrel {

class Responsive : public QWidget {
    Q_OBJECT
public:
    Responsive(QWidget *mobileChild, QWidget *desktopChild, QWidget *parent = nullptr);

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

    QWidget *m_mobile;
    QWidget *m_desktop;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_window;
};

} // namespace ondrel
