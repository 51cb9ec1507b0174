// The wheel over a value control inside a scrolling page: the page scrolls, the value
// stays, and the wheel gives the control no focus. Every kind of control the wheel would
// otherwise change is a row; a scroll bar is the control the wheel must still move.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/wheel_guard.h"
#include "ondrel_core/tests/support/wheel_input.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// Builds a control with room to move both ways, so that a stray wheel step in either direction
// would show as a changed value. The control has no parent; the caller's layout has to take it
// over. A kind not named in the tests above the end gives a dial.
QWidget *makeControl(const QString &kind)
{
    if (kind == QLatin1String("combo box")) {
        auto *c = new QComboBox;
        c->addItems({QStringLiteral("Int16"), QStringLiteral("UInt16"), QStringLiteral("Int32"),
                     QStringLiteral("Float32")});
        // The second of four entries, so there is one to move to on either side.
        c->setCurrentIndex(1);
        return c;
    }
    if (kind == QLatin1String("spin box")) {
        auto *s = new QSpinBox;
        s->setRange(0, 100);
        s->setValue(50);
        return s;
    }
    if (kind == QLatin1String("double spin box")) {
        auto *s = new QDoubleSpinBox;
        s->setRange(0, 100);
        s->setValue(50);
        return s;
    }
    if (kind == QLatin1String("date edit"))
        return new QDateEdit(QDate(2026, 6, 15));
    if (kind == QLatin1String("slider")) {
        auto *s = new QSlider(Qt::Horizontal);
        s->setRange(0, 100);
        s->setValue(50);
        return s;
    }
    auto *d = new QDial;
    d->setRange(0, 100);
    d->setValue(50);
    return d;
}

// Reads the value back in whatever type the control uses. Each kind from makeControl needs a
// branch here: an unknown one gives an invalid QVariant, which equals another invalid one, and the
// comparison before and after the wheel would then pass without testing anything.
QVariant valueOf(QWidget *control)
{
    if (auto *c = qobject_cast<QComboBox *>(control))
        return c->currentIndex();
    if (auto *s = qobject_cast<QSpinBox *>(control))
        return s->value();
    if (auto *s = qobject_cast<QDoubleSpinBox *>(control))
        return s->value();
    if (auto *d = qobject_cast<QDateEdit *>(control))
        return d->date();
    // The common base of QSlider and QDial, so one branch serves both.
    if (auto *s = qobject_cast<QAbstractSlider *>(control))
        return s->value();
    return {};
}

} // namespace

class TstWheelGuard : public QObject {
    Q_OBJECT
private slots:
    // The tests set up no guard of their own; they rely on what applying the theme to the
    // application does.
    void initTestCase() { applyTheme(*qApp, lightTheme()); }

    void wheelScrollsThePageNotTheValue_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"combo box", "spin box", "double spin box", "date edit", "slider", "dial"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void wheelScrollsThePageNotTheValue()
    {
        QFETCH(QString, kind);
        QScrollArea page;
        page.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        // With 600 pixels above and below the control, the page is far taller than its 300 pixel
        // view and the control starts out of sight.
        column->addSpacing(600);
        QWidget *control = makeControl(kind);
        column->addWidget(control);
        column->addSpacing(600);
        page.setWidget(content);
        page.resize(400, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.ensureWidgetVisible(control);
        QScrollBar *bar = page.verticalScrollBar();
        // The bar must be away from both ends, or it could not move in one of the directions
        // tested below.
        QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
        const QVariant before = valueOf(control);
        // Wheel focus is the Qt default for combo boxes and spin boxes, so it has to have been
        // lowered by now.
        QVERIFY(control->focusPolicy() != Qt::WheelFocus);

        const int top = bar->value();
        turnWheel(control, 1);
        QCOMPARE(valueOf(control), before);
        QVERIFY(bar->value() > top);
        // Two steps back, not one: one would only undo the first turn, while the check needs the
        // bar to end above where it began.
        turnWheel(control, -2);
        QCOMPARE(valueOf(control), before);
        QVERIFY(bar->value() < top);
    }

    void scrollBarsStillFollowTheWheel()
    {
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 100);
        bar.setValue(50);
        bar.resize(16, 200);
        bar.show();
        turnWheel(&bar, 1);
        QVERIFY(bar.value() > 50);
        // The bar's value does follow the wheel, yet the predicate must answer false, since
        // scrolling is what a scroll bar is for.
        QVERIFY(!wheelWouldChangeValue(&bar));
    }
};

QTEST_MAIN(TstWheelGuard)
#include "tst_wheel_guard.moc"
