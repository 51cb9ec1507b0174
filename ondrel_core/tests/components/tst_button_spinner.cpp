// The busy ring of a push button stands in the icon's place before the text, never on
// it, whatever the button's width, text and direction; idle, the button is as before.
#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/tests/support/button_ink.h"
#include "ondrel_core/theme/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

using namespace ondrel;

// One test takes a laid-out button from idle to busy and back and compares its geometry; the other
// shows no window and checks only which icon is left afterwards.
class TstButtonSpinner : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so each button is built and measured under the same theme.
    void initTestCase() { applyTheme(*qApp, lightTheme()); }

    void ringStandsBeforeTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width"); // 0: the button's own width
        QTest::addColumn<int>("ring");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("own width") << "Testing connection..." << 0 << 16 << false;
        QTest::newRow("own width, larger ring") << "Testing connection..." << 0 << 18 << false;
        QTest::newRow("short text") << "Test" << 0 << 18 << false;
        QTest::newRow("wide button") << "Testing connection..." << 600 << 18 << false;
        QTest::newRow("right to left") << "Testing connection..." << 0 << 18 << true;
        QTest::newRow("right to left, wide") << "Testing connection..." << 600 << 18 << true;
    }
    void ringStandsBeforeTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, ring);
        QFETCH(bool, rightToLeft);
        QWidget host;
        host.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        auto *row = new QHBoxLayout(&host);
        auto *button = new QPushButton(QStringLiteral("Test Connection"), &host);
        setButtonVariant(button, ButtonVariant::Filled);
        const QIcon idle = materialIcon(QStringLiteral("lan"), Qt::white, 18);
        button->setIcon(idle);
        // Read before the ButtonSpinner is attached, so the comparison at the end would also catch
        // a size changed by its constructor.
        const QSize idleIconSize = button->iconSize();
        auto *busy = new ButtonSpinner(button, ring);
        row->addWidget(button);
        // The stretch takes the spare room of the 800 px host; without it the layout could widen
        // the button. A fixed-width row has no stretch, and its 40 extra pixels leave room for the
        // layout's margins.
        if (width == 0)
            row->addStretch(1);
        host.resize(width == 0 ? 800 : width + 40, 80);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Only now has the layout given the button its real width, still with the idle text.
        const int idleWidth = button->width();

        button->setText(text);
        button->setEnabled(false);
        busy->setBusy(true);
        QCoreApplication::processEvents(); // the row lays the button out anew
        Spinner *spinner = busy->spinner();
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isTurning());
        QCOMPARE(spinner->size(), QSize(ring, ring));
        // The helper returns what is wrong as text, empty when nothing is, so its result serves as
        // the failure message too.
        const QString wrong = testing::ringBeforeText(button);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Idle again: the icon from before and its size, no ring.
        button->setText(QStringLiteral("Test Connection"));
        busy->setBusy(false);
        button->setEnabled(true);
        QCoreApplication::processEvents();
        QVERIFY(!spinner->isVisible());
        // Copies of a QIcon share their cache key, so equal keys show that the same icon came
        // back, not one that merely looks like it.
        QCOMPARE(button->icon().cacheKey(), idle.cacheKey());
        QCOMPARE(button->iconSize(), idleIconSize);
        QCOMPARE(button->width(), idleWidth);
    }

    void anIdleIconGivenMeanwhileIsKept()
    {
        QPushButton button(QStringLiteral("Save"));
        auto *busy = new ButtonSpinner(&button, 18);
        busy->setBusy(true);
        const QIcon later = materialIcon(QStringLiteral("save"), Qt::white, 18);
        // The button had no icon when it became busy. Putting that old state back blindly would
        // wipe out this one.
        button.setIcon(later);
        busy->setBusy(false);
        QCOMPARE(button.icon().cacheKey(), later.cacheKey());
    }
};

QTEST_MAIN(TstButtonSpinner)
#include "tst_button_spinner.moc"
