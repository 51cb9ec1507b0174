/*
 * Checks how long toasts stay, how many show at once, how a widget finds its host and where a
 * toast is placed. Each test gives a ToastHost a FakeClock, moves that clock by hand and then
 * calls expire(), so no test waits in real time. Times are tested 1 ms before the limit and on it.
 */
#include "ondrel_core/components/toast.h"

#include <QTest>
#include <QWidget>

using namespace ondrel;
using namespace std::chrono_literals;

class TstToast : public QObject {
    Q_OBJECT
private slots:
    void durationsRunFromThreeToSixSeconds()
    {
        QCOMPARE(toastDuration(ToastKind::Success), 3000ms);
        QCOMPARE(toastDuration(ToastKind::Info), 4000ms);
        QCOMPARE(toastDuration(ToastKind::Warning), 5000ms);
        QCOMPARE(toastDuration(ToastKind::Error), 6000ms);
    }

    void eachToastExpiresAfterItsOwnDuration()
    {
        FakeClock clock;
        QWidget window;
        window.resize(800, 600);
        // Declared after the window and the clock it is given, so it is destroyed before either of
        // them.
        ToastHost host(&window, clock);
        host.show(ToastKind::Success, QStringLiteral("saved"));
        host.show(ToastKind::Error, QStringLiteral("failed"));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(host.visibleTexts(), (QStringList{"saved", "failed"}));

        clock.advance(2999ms);
        host.expire();
        QCOMPARE(host.visibleTexts().size(), 2);
        clock.advance(1ms); // 3 s: the success toast goes
        host.expire();
        QCOMPARE(host.visibleTexts(), QStringList{"failed"});
        // The clock now stands at 3000 + 2999 = 5999 ms, 1 ms short of the error toast's time.
        clock.advance(2999ms);
        host.expire();
        QCOMPARE(host.visibleTexts(), QStringList{"failed"});
        clock.advance(1ms); // 6 s: the error toast goes
        host.expire();
        QVERIFY(host.visibleTexts().isEmpty());
    }

    void explicitDurationAndNewestThreeOnly()
    {
        FakeClock clock;
        QWidget window;
        ToastHost host(&window, clock);
        // An Info toast would last 4 s by default, so all three still being there after 9 s shows
        // that the explicit 10 s wins. The fourth toast pushes out the oldest, "1".
        for (int i = 1; i <= 4; ++i)
            host.show(ToastKind::Info, QString::number(i), 10s);
        QCOMPARE(host.visibleTexts(), (QStringList{"2", "3", "4"}));
        clock.advance(9s);
        host.expire();
        QCOMPARE(host.visibleTexts().size(), 3);
        clock.advance(1s);
        host.expire();
        QVERIFY(host.visibleTexts().isEmpty());
    }

    void showToastFindsTheHostOfTheWindow()
    {
        FakeClock clock;
        QWidget window;
        auto *child = new QWidget(&window);
        ToastHost host(&window, clock);
        QCOMPARE(ToastHost::of(child), &host);
        showToast(child, ToastKind::Warning, QStringLiteral("careful"));
        QCOMPARE(host.visibleKinds(), QList<ToastKind>{ToastKind::Warning});

        QWidget other; // no host: nothing happens
        showToast(&other, ToastKind::Info, QStringLiteral("lost"));
        QCOMPARE(ToastHost::of(&other), nullptr);
    }

    void toastsSitAtTheBottomCentre()
    {
        FakeClock clock;
        QWidget window;
        window.resize(800, 600);
        ToastHost host(&window, clock);
        host.show(ToastKind::Info, QStringLiteral("hello"));
        const auto views = window.findChildren<QFrame *>(QStringLiteral("Toast"));
        QCOMPARE(views.size(), 1);
        const QRect g = views.first()->geometry();
        // QRect::bottom() is the last row inside the rectangle, so 599 is the lowest that fits a
        // window 600 high.
        QVERIFY(g.bottom() < 600 && g.bottom() > 540);
        // Whole-pixel centres round, hence the tolerance of one pixel.
        QVERIFY(qAbs(g.center().x() - 400) <= 1);
    }
};

QTEST_MAIN(TstToast)
#include "tst_toast.moc"
