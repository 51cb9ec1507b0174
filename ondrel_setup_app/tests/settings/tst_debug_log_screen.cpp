// The hidden log screen: empty state, filter and counter, clearing the view, lines that
// arrive while filtered, line colours, the debug switches, sharing (success and failure);
// the platform implementations' file hand-over.
#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/platform/linux_platform_services.h"
#include "ondrel_core/platform/windows_platform_services.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/debug_log/debug_log_screen.h"
#include "ondrel_setup_app/screens/debug_log/log_line_model.h"
#include "ondrel_setup_app/tests/settings/fake_platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QCoroSignal>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace ondrel;

// The lineKinds table carries this enum as a column, so the type has to be known to Qt's meta-type
// system that test columns and QFETCH go through.
Q_DECLARE_METATYPE(ondrel::LogLineKind)

class TstDebugLogScreen : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryPreferencesStore> m_prefs = std::make_shared<MemoryPreferencesStore>();
    // Shared by the tests that do not change provider state; switchesFollowProviders builds its
    // own, so the switches it turns on do not reach the others.
    std::unique_ptr<ProviderContainer> m_container;
    QTemporaryDir m_tmp;

    // Builds a container whose preferences live in memory. The cast gives the override the
    // interface type instead of the concrete store.
    std::unique_ptr<ProviderContainer> container()
    {
        return std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(std::static_pointer_cast<PreferencesStore>(m_prefs))});
    }

private slots:
    void initTestCase()
    {
        // No logger yet: the buffer starts empty.
        QVERIFY(LogBuffer::instance().lines().isEmpty());
        // Built here and not in the constructor, after the check that the buffer is still empty.
        m_container = container();
    }

    void emptyBuffer()
    {
        // Relies on running before any test that adds lines: the buffer is a singleton shared by
        // the whole program, and Qt Test runs the slots in the order they are declared.
        DebugLogScreen screen(*m_container);
        screen.show();
        QCOMPARE(screen.emptyText(), QStringLiteral("No logs yet"));
        QCOMPARE(screen.counterText(), QStringLiteral("0"));
        // With nothing in view there is nothing to clear, so the button starts disabled.
        QVERIFY(!screen.clearViewButton()->isEnabled());
        QCOMPARE(screen.clearViewButton()->toolTip(), QStringLiteral("Clear view"));
        QCOMPARE(screen.shareButton()->toolTip(), QStringLiteral("Share logs"));
    }

    void filterCounterAndClear()
    {
        LogBuffer &buffer = LogBuffer::instance();
        // Four lines with the word "warn" in two of them, once as the level and once inside the
        // message, to show that the filter looks at the whole text.
        buffer.add(QStringLiteral("10:00:00.000 INFO started"));
        buffer.add(QStringLiteral("10:00:01.000 WARN disk almost full"));
        buffer.add(QStringLiteral("10:00:02.000 INFO user said warn me"));
        buffer.add(QStringLiteral("10:00:03.000 ERROR broken"));
        DebugLogScreen screen(*m_container);
        screen.show();
        // Without a filter the counter is the plain total; with one it becomes matching/total, as
        // in "2/4" below.
        QCOMPARE(screen.counterText(), QStringLiteral("4"));
        QCOMPARE(screen.model()->lineAt(0), QStringLiteral("10:00:03.000 ERROR broken")); // newest first

        // Typed key by key in mixed case: the match ignores case and finds both "WARN disk" and
        // "said warn me".
        QTest::keyClicks(screen.filterField(), QStringLiteral("wArN"));
        QCOMPARE(screen.counterText(), QStringLiteral("2/4"));
        QCOMPARE(screen.model()->rowCount(), 2);
        QCOMPARE(screen.model()->lineAt(0), QStringLiteral("10:00:02.000 INFO user said warn me"));

        // With a filter that matches nothing the text differs from that of an empty buffer, and
        // the counter still gives the total.
        screen.filterField()->setText(QStringLiteral("nothing like this"));
        QCOMPARE(screen.emptyText(), QStringLiteral("No lines match the filter"));
        QCOMPARE(screen.counterText(), QStringLiteral("0/4"));

        // A line that arrives while filtered counts in the total; it shows only when it matches.
        screen.filterField()->setText(QStringLiteral("warn"));
        buffer.add(QStringLiteral("10:00:04.000 DEBUG unrelated"));
        // Polled instead of compared at once, because a new line may reach the screen only when
        // the event loop runs. The total goes from 4 to 5 while the matches stay at 2.
        QTRY_COMPARE(screen.counterText(), QStringLiteral("2/5"));
        buffer.add(QStringLiteral("10:00:05.000 WARN again"));
        QTRY_COMPARE(screen.counterText(), QStringLiteral("3/6"));
        QCOMPARE(screen.model()->lineAt(0), QStringLiteral("10:00:05.000 WARN again"));

        // Clearing the view while filtered: "No logs yet"; the buffer keeps its lines.
        screen.clearView();
        QCOMPARE(screen.emptyText(), QStringLiteral("No logs yet"));
        QVERIFY(!screen.clearViewButton()->isEnabled());
        QCOMPARE(buffer.lines().size(), 6);
        // A second screen starts from the buffer, not from the cleared view: 4 first lines plus 2
        // added while filtered make 6.
        DebugLogScreen again(*m_container);
        QCOMPARE(again.counterText(), QStringLiteral("6"));
    }

    void noLinesAfterClose()
    {
        // The screen is gone before the line is added. The short wait then runs the event loop, so
        // that a delivery still queued for it would show up here.
        auto *screen = new DebugLogScreen(*m_container);
        delete screen;
        LogBuffer::instance().add(QStringLiteral("10:00:06.000 INFO after close"));
        QTest::qWait(10); // the delivery to a gone screen must not crash
    }

    void lineKinds_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<LogLineKind>("kind");
        QTest::newRow("info") << "12:00:00.000 INFO ok" << LogLineKind::Normal;
        QTest::newRow("error") << "12:00:00.000 ERROR x" << LogLineKind::Error;
        QTest::newRow("fatal") << "12:00:00.000 FATAL x" << LogLineKind::Error;
        // The level decides the kind: ERROR and FATAL share one, DEBUG and TRACE share another,
        // and INFO is drawn as normal text.
        QTest::newRow("warn") << "12:00:00.000 WARN x" << LogLineKind::Warning;
        QTest::newRow("debug") << "12:00:00.000 DEBUG x" << LogLineKind::Muted;
        QTest::newRow("trace") << "12:00:00.000 TRACE x" << LogLineKind::Muted;
        // A line without time and level, indented like a stack frame, is muted as a continuation
        // of the entry before it.
        QTest::newRow("stack line") << "  #1 main at main.cpp:3" << LogLineKind::Muted;
        // A level name counts only behind the time. Alone on the line it is ordinary text.
        QTest::newRow("single word") << "ERROR" << LogLineKind::Normal;
        // Unlike the filter, the level is matched with its case, so "warn" in small letters gives
        // no warning colour.
        QTest::newRow("level lower case") << "12:00 warn x" << LogLineKind::Normal;
    }
    void lineKinds()
    {
        QFETCH(QString, line);
        QFETCH(LogLineKind, kind);
        QCOMPARE(logLineKind(line), kind);
        // Four different colours, so a line painted with the colour of another kind fails the
        // comparison.
        LogLineColors colors{QColor(Qt::white), QColor(Qt::red), QColor(0xE0, 0x86, 0x00), QColor(Qt::gray)};
        LogLineModel model(colors);
        model.setLines({line});
        QCOMPARE(model.data(model.index(0), Qt::ForegroundRole).value<QColor>(), colors.of(kind));
    }

    void manyLines()
    {
        LogLineModel model(LogLineColors{});
        QStringList lines;
        // Every seventh line, from 0 to 4998, is a WARN line. That gives 4998 / 7 + 1 = 715
        // matches for the filter below.
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("10:00:00.000 %1 line %2").arg(i % 7 ? "INFO" : "WARN").arg(i);
        model.setLines(lines);
        // A shown view is attached, so the filter change and the 200 appends also pay for what a
        // real list does on model changes.
        QListView view;
        // Lets the list measure one row for all of them instead of asking for the size of
        // thousands.
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(600, 400);
        view.show();
        QElapsedTimer timer;
        timer.start();
        model.setFilter(QStringLiteral("warn"));
        // These lines match the active filter, so each append adds a visible row as well.
        for (int i = 0; i < 200; ++i)
            model.append(QStringLiteral("10:00:01.000 WARN more %1").arg(i));
        // The time is printed for the reader and not checked, since it depends on the machine.
        qInfo("5000 lines: filter and 200 appends in %lld ms", timer.elapsed());
        // 715 matches from the first 5000 lines plus the 200 appended ones; the INFO lines do not
        // contain "warn".
        QCOMPARE(model.visibleCount(), 715 + 200);
    }

    void switchesFollowProviders()
    {
        auto c = container();
        {
            DebugLogScreen screen(*c);
            QVERIFY(!screen.hiddenProductsSwitch()->isChecked());
            QVERIFY(!screen.dummiesSwitch()->isChecked());
            // A click reaches the provider without a turn of the event loop, which is why the
            // reads below need no polling.
            screen.hiddenProductsSwitch()->click();
            screen.dummiesSwitch()->click();
            QVERIFY(c->read(showHiddenProductsProvider));
            QVERIFY(c->read(showDebugDummiesProvider));
        }
        // Leaving the screen keeps the switch on.
        QTest::qWait(10);
        QVERIFY(c->read(showHiddenProductsProvider));
        DebugLogScreen again(*c);
        QVERIFY(again.hiddenProductsSwitch()->isChecked());
        // The other direction: a change made at the provider has to move the switch of a screen
        // that is already open.
        c->notifier(showHiddenProductsProvider)->setState(false);
        QVERIFY(!again.hiddenProductsSwitch()->isChecked());
    }

    void shareFailsWithoutArchiver()
    {
        QWidget window;
        window.resize(800, 600);
        // Declared after the window, so it is destroyed first; the screen is a child of the window
        // and goes with it.
        ToastHost toasts(&window);
        // No archiver has been given to the logger at this point. The test therefore has to run
        // before shareHandsArchiveToPlatform, which installs one.
        auto *screen = new DebugLogScreen(*m_container, nullptr, &window);
        window.show();
        waitForTask(screen->shareLogs());
        QCOMPARE(toasts.visibleKinds(), QList<ToastKind>{ToastKind::Error});
        // Only the beginning is compared; the reason that follows it is not fixed by this test.
        QVERIFY(toasts.visibleTexts().first().startsWith(QStringLiteral("Failed to export logs: ")));
    }

    void shareHandsArchiveToPlatform()
    {
        const QString zip = m_tmp.filePath(QStringLiteral("log.zip"));
        // Replaces the real archiving: it writes a two-byte file and returns its path, because the
        // test follows the path and not the content.
        AppLogger::init([zip]() -> QCoro::Task<QString> {
            QFile f(zip);
            f.open(QIODevice::WriteOnly);
            f.write("PK");
            co_return zip;
        }, {});
        auto platform = std::make_shared<test::FakePlatform>();
        // The platform services are global to the program, so the fake stays in place until it is
        // taken out at the end of the slot.
        setPlatformServices(platform);
        QWidget window;
        window.resize(800, 600);
        ToastHost toasts(&window);
        auto *screen = new DebugLogScreen(*m_container, nullptr, &window);
        window.show();
        waitForTask(screen->shareLogs());
        QCOMPARE(platform->shared.size(), 1);
        QCOMPARE(platform->shared.first().first, zip);
        // The second value is the rectangle handed over with the file. Its size is that of the
        // share button; the position is not compared.
        QCOMPARE(platform->shared.first().second.size(), screen->shareButton()->size());
        QVERIFY(toasts.visibleTexts().isEmpty());
        QVERIFY(LogBuffer::instance().lines().contains(QStringLiteral("Archive created at: ") + zip) ||
                std::any_of(LogBuffer::instance().lines().cbegin(), LogBuffer::instance().lines().cend(),
                            [&](const QString &l) { return l.endsWith(QStringLiteral("Archive created at: ") + zip); }));

        // Archiving works again this time and the hand-over fails, so the toast carries the
        // message of the fake platform's exception.
        platform->shareThrows = true;
        waitForTask(screen->shareLogs());
        QCOMPARE(toasts.visibleTexts(), QStringList{QStringLiteral("Failed to export logs: no share sheet")});
        setPlatformServices(nullptr);
    }

    void shareButtonIsDisabledWhileArchiving_data()
    {
        QTest::addColumn<bool>("archiveFails");
        // Both endings have to release the button, the successful one and the one that leaves by
        // an exception.
        QTest::newRow("archive written") << false;
        QTest::newRow("archive failed") << true;
    }
    void shareButtonIsDisabledWhileArchiving()
    {
        QFETCH(bool, archiveFails);
        const QString zip = m_tmp.filePath(QStringLiteral("log.zip"));
        // Not started yet, so the archiver stays suspended until the test has looked at the state
        // in between.
        QTimer release; // the archive is done when it fires
        release.setSingleShot(true);
        int archives = 0;
        AppLogger::init([&]() -> QCoro::Task<QString> {
            ++archives;
            co_await qCoro(&release, &QTimer::timeout);
            if (archiveFails)
                throw IoException(QStringLiteral("disk full"));
            co_return zip;
        }, {});
        auto platform = std::make_shared<test::FakePlatform>();
        setPlatformServices(platform);
        QWidget window;
        window.resize(800, 600);
        ToastHost toasts(&window);
        auto *screen = new DebugLogScreen(*m_container, nullptr, &window);
        window.show();

        screen->shareButton()->click();
        // The archiver has already been entered when click() returns: the coroutine runs straight
        // on until it waits for the timer.
        QCOMPARE(archives, 1);
        QVERIFY(screen->isSharing());
        QVERIFY(!screen->shareButton()->isEnabled());
        // Two guards are tried: a click on a disabled button does nothing, and the direct call
        // that follows bypasses the button and must be stopped by the screen itself.
        screen->shareButton()->click();
        waitForTask(screen->shareLogs()); // one at a time: returns at once
        QCOMPARE(archives, 1);

        // Fires on the next turn of the event loop, which the polling below provides.
        release.start(0);
        QTRY_VERIFY(!screen->isSharing());
        QVERIFY(screen->shareButton()->isEnabled());
        // A failed archive never gets as far as the platform, so nothing is shared and the toast
        // names the reason.
        QCOMPARE(platform->shared.size(), archiveFails ? 0 : 1);
        QCOMPARE(toasts.visibleTexts(), archiveFails ? QStringList{QStringLiteral("Failed to export logs: disk full")}
                                                     : QStringList{});
        // The archiver refers to the timer and the counter of this slot, and the platform is
        // global; neither may stay installed after the slot returns.
        AppLogger::resetForTests();
        setPlatformServices(nullptr);
    }

    void linuxRevealsInFileManager()
    {
        const QString file = m_tmp.filePath(QStringLiteral("a.zip"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QList<QUrl> shown, opened;
        bool managerPresent = true;
        // The first function stands for the file manager and tells whether it took the request;
        // the second opens a URL as the fallback.
        LinuxPlatformServices p([&](const QUrl &u) { shown << u; return managerPresent; },
                                [&](const QUrl &u) { opened << u; return true; });
        QVERIFY(!p.isStoreReviewAvailable());
        QVERIFY_THROWS_EXCEPTION(PlatformUnavailable, p.requestStoreReview());
        // Sharing on Linux means showing the file in the file manager. As that succeeds here, the
        // fallback is not used.
        p.shareFile(file, QRect(1, 2, 3, 4));
        QCOMPARE(shown, QList<QUrl>{QUrl::fromLocalFile(file)});
        QVERIFY(opened.isEmpty());
        managerPresent = false;
        p.revealInFileManager(file);
        // Without a file manager the folder that holds the file is opened, not the file.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(m_tmp.path())});
        // The file has to exist; a missing one raises an exception instead of opening the folder.
        QVERIFY_THROWS_EXCEPTION(IoException, p.revealInFileManager(m_tmp.filePath(QStringLiteral("missing.zip"))));
        const PackageInfo info = p.packageInfo();
        QVERIFY(!info.version.isEmpty());
        QVERIFY(info.buildNumber == QStringLiteral("0") || info.buildNumber == QStringLiteral("1"));
    }

    void windowsSelectsInExplorer()
    {
        const QString file = m_tmp.filePath(QStringLiteral("b.zip"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QStringList started;
        WindowsPlatformServices p([] { return std::optional<PackageInfo>(PackageInfo{"2.1.0", "57", {}}); },
                                  [&](const QString &program, const QStringList &args) {
                                      // Program and arguments go into one list: index 0 is the
                                      // program, 1 the switch and 2 the path.
                                      started << program << args;
                                      return true;
                                  });
        p.shareFile(file, {});
        QCOMPARE(started.value(0), QStringLiteral("explorer.exe"));
        QCOMPARE(started.value(1), QStringLiteral("/select,"));
        // The path is expected with the platform's own separators, as a separate argument after
        // the switch.
        QCOMPARE(started.value(2), QDir::toNativeSeparators(file));
        QCOMPARE(p.packageInfo(), (PackageInfo{"2.1.0", "57", {}}));
        QCOMPARE(p.platformName(), QStringLiteral("windows"));
        // Without package data a version must still come back. The starter is left empty because
        // packageInfo needs no process.
        WindowsPlatformServices unpackaged([] { return std::optional<PackageInfo>(); }, {});
        QVERIFY(!unpackaged.packageInfo().version.isEmpty());
    }
};

// Creates the application and runs the slots in order. The include below it brings in the moc
// output, needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstDebugLogScreen)
#include "tst_debug_log_screen.moc"
