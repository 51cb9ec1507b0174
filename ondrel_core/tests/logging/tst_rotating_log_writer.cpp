#include "ondrel_core/utils/clock.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_core/utils/rotating_log_writer.h"
#include "ondrel_core/utils/wait_for.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <optional>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace ondrel;

namespace {
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

QString nameAt(const QDateTime &t) { return QStringLiteral("ondrel-%1.log").arg(t.toMSecsSinceEpoch() * 1000); }

void touch(const QString &path, const QByteArray &content = "x\n")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QStringList names(const QStringList &paths)
{
    QStringList result;
    for (const QString &p : paths)
        result << QFileInfo(p).fileName();
    return result;
}

QStringList folderNames(const QString &dir)
{
    QStringList n = QDir(dir).entryList(QDir::Files, QDir::Name);
    return n;
}
} // namespace

class TestRotatingLogWriter : public QObject {
    Q_OBJECT

private slots:
    void rotatesAtTheFirstRecordOfANewDay()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 23, 58));
        const QString dayBefore = nameAt(local(2026, 6, 9, 12, 0));
        const QString morning = nameAt(local(2026, 6, 10, 8, 0));
        touch(dir.filePath(dayBefore));
        touch(dir.filePath(morning));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start(); // one calendar day back is not expired
        QCOMPARE(folderNames(dir.path()).size(), 3);
        const QString first = writer->currentFile();
        QCOMPARE(QFileInfo(first).fileName(), nameAt(local(2026, 6, 10, 23, 58)));
        writer->write(LogLevel::Info, {QStringLiteral("late")});
        QCOMPARE(writer->currentFile(), first);

        clock.set(local(2026, 6, 11, 0, 0, 5));
        writer->write(LogLevel::Info, {QStringLiteral("after midnight")});
        QCOMPARE(QFileInfo(writer->currentFile()).fileName(), nameAt(local(2026, 6, 11, 0, 0, 5)));
        const QStringList left = folderNames(dir.path());
        QVERIFY(!left.contains(dayBefore)); // the day before yesterday now
        QVERIFY(left.contains(morning));
        QVERIFY(left.contains(QFileInfo(first).fileName()));
        QCOMPARE(left.size(), 3);
        QFile current(writer->currentFile());
        QVERIFY(current.open(QIODevice::ReadOnly));
        QVERIFY(current.readAll().endsWith("after midnight\n"));
    }

    void shortDaylightSavingDayStillCountsAsADay()
    {
        // 29 March 2026 has 23 hours in this zone.
        QCOMPARE(local(2026, 3, 29, 0, 0).secsTo(local(2026, 3, 30, 0, 0)), 23 * 3600);
        QCOMPARE(RotatingLogWriter::calendarDaysBetween(local(2026, 3, 29, 10, 0), local(2026, 3, 30, 0, 0, 5)), 1);
        QCOMPARE(RotatingLogWriter::calendarDaysBetween(local(2026, 3, 28, 10, 0), local(2026, 3, 30, 0, 0, 5)), 2);

        QTemporaryDir dir;
        FakeClock clock(local(2026, 3, 29, 10, 0));
        const QString old = nameAt(local(2026, 3, 28, 9, 0));
        touch(dir.filePath(old));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        const QString first = writer->currentFile();
        clock.set(local(2026, 3, 30, 0, 0, 5));
        writer->write(LogLevel::Info, {QStringLiteral("next day")});
        QVERIFY(writer->currentFile() != first);
        QVERIFY(!QFile::exists(dir.filePath(old)));
    }

    void startWithTenFilesOfTodayKeepsEight()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 15, 0));
        QStringList created;
        for (int i = 0; i < 10; ++i) {
            created << nameAt(local(2026, 6, 10, 1 + i, 0));
            touch(dir.filePath(created.last()));
        }
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        const QStringList left = names(writer->logFiles());
        QCOMPARE(left.size(), 8);
        QCOMPARE(left.first(), QFileInfo(writer->currentFile()).fileName());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!left.contains(created[i]));
        for (int i = 3; i < 10; ++i)
            QVERIFY(left.contains(created[i]));
    }

    void foreignFilesAreNeverPrunedNorArchived()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 15, 0));
        const QStringList foreign{QStringLiteral("ondrel-12ab.log"), QStringLiteral("ondrel-1000.txt"),
                                  QStringLiteral("other-1000.log"), QStringLiteral("ondrel-.log"),
                                  QStringLiteral("ondrel-1000.log.bak")};
        for (const QString &f : foreign)
            touch(dir.filePath(f));
        const QString ancient = QStringLiteral("ondrel-1000.log"); // 1970: expired
        touch(dir.filePath(ancient));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        for (const QString &f : foreign)
            QVERIFY2(QFile::exists(dir.filePath(f)), qPrintable(f));
        QVERIFY(!QFile::exists(dir.filePath(ancient)));
        const QString zip = QCoro::waitFor(writer->archiveLogs());
        QuaZip archive(zip);
        QVERIFY(archive.open(QuaZip::mdUnzip));
        QCOMPARE(archive.getFileNameList(), QStringList{QFileInfo(writer->currentFile()).fileName()});
    }

    void entriesAreAppendedAtOnceInTheirFormat()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 5, 3));
        clock.advance(std::chrono::milliseconds(42));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        LogFileOutput output = writer->fileOutput();
        output(LogLevel::Warning, {QStringLiteral("09:05:03.042 WARN a"), QStringLiteral("  0# frame")});
        output(LogLevel::Trace, {QStringLiteral("t")});
        QFile f(writer->currentFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[warning] [2026-06-10T09:05:03.042] 09:05:03.042 WARN a\n  0# frame\n"
                                         "[trace] [2026-06-10T09:05:03.042] t\n"));
    }

    void archiveHoldsEveryLogFileAndIsReplaced()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 0));
        const QString earlier = nameAt(local(2026, 6, 10, 8, 0));
        touch(dir.filePath(earlier), "earlier run\n");
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        writer->write(LogLevel::Info, {QStringLiteral("current run")});

        const QString first = QCoro::waitFor(writer->archiveLogs());
        QCOMPARE(first, QDir(dir.path()).absoluteFilePath(QStringLiteral("log.zip")));
        clock.advance(std::chrono::minutes(1));
        writer->write(LogLevel::Info, {QStringLiteral("more")});
        const QString second = QCoro::waitFor(AppLoggerArchive(writer));
        QCOMPARE(second, first);

        QuaZip archive(second);
        QVERIFY(archive.open(QuaZip::mdUnzip));
        const QStringList entries = archive.getFileNameList();
        QCOMPARE(entries, (QStringList{QFileInfo(writer->currentFile()).fileName(), earlier}));
        QVERIFY(archive.setCurrentFile(QFileInfo(writer->currentFile()).fileName()));
        QuaZipFile in(&archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray content = in.readAll();
        QVERIFY(content.contains("current run"));
        QVERIFY(content.contains("more"));
    }

    void givenFileListArchivesOnlyExistingFiles()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 0));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        const QString zip = QCoro::waitFor(writer->archiveLogs(
            QStringLiteral("some.zip"), QStringList{writer->currentFile(), dir.filePath(QStringLiteral("missing.log"))}));
        QuaZip archive(zip);
        QVERIFY(archive.open(QuaZip::mdUnzip));
        QCOMPARE(archive.getFileNameList(), QStringList{QFileInfo(writer->currentFile()).fileName()});
    }

    void fileErrorsAreThrown()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        touch(blocker);
        auto writer = RotatingLogWriter::create(blocker + QStringLiteral("/logs"));
        QVERIFY_THROWS_EXCEPTION(IoException, writer->start());
    }

    void undeletableOldFilesStayAndLoggingGoesOn()
    {
        // Windows refuses to delete a file another instance holds open; the remover
        // refuses the same way, for root too.
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 0));
        const QString held = nameAt(local(2026, 6, 7, 12, 0));  // expired
        const QString stale = nameAt(local(2026, 6, 6, 12, 0)); // expired, deletable
        touch(dir.filePath(held));
        touch(dir.filePath(stale));
        QStringList refused;
        auto writer = RotatingLogWriter::create(dir.path(), clock, [&](const QString &path) {
            if (QFileInfo(path).fileName() == held) {
                refused << path;
                return false;
            }
            return QFile::remove(path);
        });
        QStringList console;
        AppLogger::setConsoleSink([&](const QString &line) { console << line; });

        writer->start();
        QCOMPARE(refused.size(), 1);
        QVERIFY(QFile::exists(dir.filePath(held)));
        QVERIFY(!QFile::exists(dir.filePath(stale)));
        const QString first = writer->currentFile();
        QCOMPARE(QFileInfo(first).fileName(), nameAt(local(2026, 6, 10, 9, 0)));

        AppLogger::init(writer->archiver(), writer->fileOutput());
        AppLogger::info(QStringLiteral("first day"));
        // The next day the old file is refused again: a new file all the same, no second warning.
        clock.set(local(2026, 6, 11, 0, 0, 5));
        AppLogger::info(QStringLiteral("second day"));
        const QString second = writer->currentFile();
        QCOMPARE(QFileInfo(second).fileName(), nameAt(local(2026, 6, 11, 0, 0, 5)));
        QCOMPARE(refused.size(), 2);
        AppLogger::resetForTests();
        AppLogger::setConsoleSink({});

        const QString warning = QStringLiteral("Cannot delete old log file %1 (another program may hold it open); "
                                               "logging goes on in %2")
                                    .arg(held, QFileInfo(first).fileName());
        const auto warnings = [&](const QStringList &lines) {
            return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(warning); });
        };
        QCOMPARE(warnings(console), 1);
        QVERIFY2(std::none_of(console.cbegin(), console.cend(),
                              [](const QString &l) { return l.contains(QStringLiteral("Log output failed")); }),
                 qPrintable(console.join(QLatin1Char('\n'))));
        QFile firstFile(first);
        QVERIFY(firstFile.open(QIODevice::ReadOnly));
        const QStringList firstLines = QString::fromUtf8(firstFile.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(warnings(firstLines), 1);
        QVERIFY(firstLines.filter(QStringLiteral(" WARN ") + warning).size() == 1);
        QVERIFY(firstLines.filter(QStringLiteral("Logger initialized")).size() == 1);
        QVERIFY(firstLines.filter(QStringLiteral("first day")).size() == 1);
        QFile secondFile(second);
        QVERIFY(secondFile.open(QIODevice::ReadOnly));
        const QByteArray secondContent = secondFile.readAll();
        QVERIFY(secondContent.startsWith("[info] [2026-06-11T00:00:05.000] "));
        QVERIFY(secondContent.endsWith("INFO second day\n"));
        QVERIFY(!secondContent.contains("Cannot delete"));
    }

    void archiveIsWrittenWhileTheEventLoopTurns()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 0));
        const QString big = nameAt(local(2026, 6, 10, 8, 0));
        // 16 MB that do not compress: writing the archive takes a while on any machine.
        QByteArray content(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(16).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        touch(dir.filePath(big), content);
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        writer->write(LogLevel::Info, {QStringLiteral("before the archive")});

        bool done = false;
        int ticksWhileWriting = 0;
        std::optional<QCoro::Task<QString>> second;
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (done)
                return;
            ++ticksWhileWriting;
            // The writer stays usable, and a second archive waits for the first (asked
            // for well after the first began, so that it would overwrite the first's file).
            if (ticksWhileWriting == 1)
                writer->write(LogLevel::Info, {QStringLiteral("while archiving")});
            else if (ticksWhileWriting == 10)
                second.emplace(writer->archiveLogs());
        });
        timer.start();
        const QString current = QFileInfo(writer->currentFile()).fileName();
        QStringList entriesWhenFirstEnded;
        const auto archive = [&]() -> QCoro::Task<QString> {
            const QString path = co_await writer->archiveLogs();
            done = true;
            // Whole at this moment: the second archive has not begun to replace it.
            QuaZip check(path);
            if (check.open(QuaZip::mdUnzip)) {
                entriesWhenFirstEnded = check.getFileNameList();
                check.close();
            }
            co_return path;
        };
        const QString zip = QCoro::waitFor(archive());
        QVERIFY2(ticksWhileWriting >= 3, qPrintable(QString::number(ticksWhileWriting)));
        QCOMPARE(entriesWhenFirstEnded, (QStringList{current, big}));
        QVERIFY(second);
        QCOMPARE(QCoro::waitFor(std::move(*second)), zip);
        timer.stop();

        QuaZip archiveFile(zip);
        QVERIFY(archiveFile.open(QuaZip::mdUnzip));
        QCOMPARE(archiveFile.getFileNameList(), (QStringList{current, big}));
        QVERIFY(archiveFile.setCurrentFile(big));
        QuaZipFile bigEntry(&archiveFile);
        QVERIFY(bigEntry.open(QIODevice::ReadOnly));
        QVERIFY(bigEntry.readAll() == content);
        bigEntry.close();
        QVERIFY(archiveFile.setCurrentFile(current));
        QuaZipFile currentEntry(&archiveFile);
        QVERIFY(currentEntry.open(QIODevice::ReadOnly));
        // The second archive, written after the record made during the first.
        const QByteArray currentContent = currentEntry.readAll();
        QVERIFY(currentContent.contains("before the archive"));
        QVERIFY(currentContent.contains("while archiving"));
        currentEntry.close();
        archiveFile.close();

        QFile log(writer->currentFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("while archiving"));
    }

    void archiveFailureReachesTheCaller()
    {
        QTemporaryDir dir;
        FakeClock clock(local(2026, 6, 10, 9, 0));
        auto writer = RotatingLogWriter::create(dir.path(), clock);
        writer->start();
        try {
            waitForTask(writer->archiveLogs(QStringLiteral("missing/log.zip")));
            QFAIL("no failure");
        } catch (const IoException &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Cannot create ")), qPrintable(e.message()));
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/log.zip"))));
        // The next archive is not held up by the failed one.
        QCOMPARE(QCoro::waitFor(writer->archiveLogs()), QDir(dir.path()).absoluteFilePath(QStringLiteral("log.zip")));
    }

private:
    static QCoro::Task<QString> AppLoggerArchive(std::shared_ptr<RotatingLogWriter> writer)
    {
        co_return co_await writer->archiver()();
    }
};

int main(int argc, char *argv[])
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    TestRotatingLogWriter test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_rotating_log_writer.moc"
