/*
 * Runs the logger against captured outputs and checks what reaches the in-memory buffer, the
 * console and the file output, and then tests the buffer's own limits and listeners. A log call is
 * formatted into lines, and the tests compare those lines across the three outputs. The logger and
 * the buffer are shared by the whole process, so state carries over from one test to the next.
 * Tests therefore call initLogger first and read the buffer from a remembered position. Listener
 * deliveries arrive through the event loop, so tests must let it run before checking them.
 */
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

using namespace ondrel;

namespace {
// One call of the file output: the first line is the record itself, and further lines are the
// stack of an error.
struct Record {
    LogLevel level;
    QStringList lines;
};
} // namespace

class TestAppLogger : public QObject {
    Q_OBJECT

    QStringList console;
    QList<Record> file;
    bool fileFails = false;

    // Works by position, so it holds only while the buffer has not started to drop old lines. Once
    // it is full, its size stays the same and a remembered position no longer marks where new
    // lines begin; the tests that fill it come after the last use of this helper or read their
    // lines first.
    QStringList bufferSince(qsizetype from) const { return LogBuffer::instance().lines().mid(from); }

    void initLogger()
    {
        AppLogger::init([]() -> QCoro::Task<QString> { co_return QStringLiteral("/tmp/x/log.zip"); },
                        [this](LogLevel level, const QStringList &lines) {
                            // Throws before the append, so a failed record leaves no trace in
                            // file.
                            if (fileFails)
                                throw IoException(QStringLiteral("disk full"));
                            file.append({level, lines});
                        });
        // init logs a record of its own. Clearing afterwards makes the first entry of console and
        // file the first record of the test. The buffer is not cleared, so a position meant to
        // skip that record must be taken after this call.
        console.clear();
        file.clear();
    }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run: later tests read console without setting the sink
        // again, so it has to survive both resetForTests and init.
        AppLogger::setConsoleSink([this](const QString &line) { console << line; });
    }

    // Qt Test calls this before each test function, so a test that stops early with the output
    // failing does not affect the next one.
    void init() { fileFails = false; }

    void beforeInitNothingIsLoggedAndArchiveFails()
    {
        // Puts the logger back to its state before init, which the checks below depend on.
        AppLogger::resetForTests();
        const qsizetype before = LogBuffer::instance().lines().size();
        AppLogger::info(QStringLiteral("early"));
        AppLogger::error(QStringLiteral("early error"));
        QCOMPARE(LogBuffer::instance().lines().size(), before);
        QVERIFY(console.isEmpty());
        // QCoro::waitFor does not pass exceptions on: catch inside a coroutine.
        auto failure = []() -> QCoro::Task<QString> {
            try {
                co_await AppLogger::archiveLogs();
            } catch (const StateError &e) {
                co_return e.message();
            }
            // Reached only if archiveLogs does not throw; the comparison with the message then
            // fails.
            co_return QString();
        };
        QCOMPARE(QCoro::waitFor(failure()),
                 QStringLiteral("AppLogger.archiveLogs called but no archiver was registered via AppLogger.init(archiver: ...)"));
    }

    void initLogsThroughBothLoggersAndArchiveDelegates()
    {
        const qsizetype from = LogBuffer::instance().lines().size();
        initLogger();
        AppLogger::info(QStringLiteral("hello"));
        const QStringList buffered = bufferSince(from);
        // The position was taken before initLogger, so init's own record counts here along with
        // the greeting.
        QCOMPARE(buffered.size(), 2);
        QVERIFY(buffered[0].endsWith(QStringLiteral(" INFO Logger initialized")));
        QCOMPARE(file.size(), 1); // the file output was replaced after init's own record
        // The path comes from the archiver passed to init, which shows that the call is handed on
        // to it.
        QCOMPARE(QCoro::waitFor(AppLogger::archiveLogs()), QStringLiteral("/tmp/x/log.zip"));
    }

    void lineFormatAndColours_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("colour");
        // The last column is the number in the terminal's 256-colour escape sequence, checked
        // against the console line below.
        QTest::newRow("debug") << int(LogLevel::Debug) << "DEBUG" << 12;
        QTest::newRow("info") << int(LogLevel::Info) << "INFO" << 35;
        QTest::newRow("warning") << int(LogLevel::Warning) << "WARN" << 208;
        QTest::newRow("error") << int(LogLevel::Error) << "ERROR" << 196;
    }
    void lineFormatAndColours()
    {
        QFETCH(int, level);
        QFETCH(QString, label);
        QFETCH(int, colour);
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        const QString message = QStringLiteral("value 1");
        switch (LogLevel(level)) {
        case LogLevel::Debug: AppLogger::debug(message); break;
        case LogLevel::Info: AppLogger::info(message); break;
        case LogLevel::Warning: AppLogger::warn(message); break;
        default: AppLogger::error(message); break;
        }
        // value(0) gives an empty string when nothing was logged, so the test fails on a
        // comparison instead of an out-of-range access.
        const QString plain = bufferSince(from).value(0);
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        QVERIFY2(stamp.match(plain).hasMatch(), qPrintable(plain));
        // The time stamp takes 13 characters: twelve for hours, minutes, seconds and milliseconds
        // with their separators, and one space.
        QCOMPARE(plain.mid(13), label + QStringLiteral(" value 1"));
        // The colour wraps the label alone; the reset comes before the message, which stays in the
        // default colour.
        QCOMPARE(console.value(0).mid(13), QStringLiteral("\x1b[38;5;%1m%2\x1b[0m value 1").arg(colour).arg(label));
        // The stamp is part of this comparison, so buffer and file must get the same time for one
        // record.
        QCOMPARE(file.value(0).lines.value(0), plain);
        QCOMPARE(int(file.value(0).level), level);
        // Only error records carry stack lines.
        QCOMPARE(file.value(0).lines.size() > 1, LogLevel(level) == LogLevel::Error);
    }

    void traceAppearsNowhere()
    {
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        AppLogger::trace(QStringLiteral("hidden"));
        QVERIFY(bufferSince(from).isEmpty());
        QVERIFY(console.isEmpty());
        QVERIFY(file.isEmpty());
    }

    void errorCarriesTheStackOfItsCall()
    {
        initLogger();
        AppLogger::error(QStringLiteral("boom"));
        const QStringList lines = file.value(0).lines;
        QVERIFY2(lines.size() > 1, "no stack lines");
        for (const QString &l : lines.mid(1)) {
            QVERIFY(l.startsWith(QStringLiteral("  ")));
            QVERIFY(!l.trimmed().isEmpty());
        }
        // Finding this function's name among the frames shows that the stack was taken at the
        // call. It needs symbol names that can be resolved at run time.
        QVERIFY2(lines.join(QLatin1Char('\n')).contains(QStringLiteral("errorCarriesTheStackOfItsCall")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The console sink is called once per line, not once per record.
        QCOMPARE(console.size(), lines.size());
    }

    void stackLinesSkipBlanksAndKeepIndentation()
    {
        // The input has one empty line, one of spaces only and a trailing break; all are dropped.
        // The two frames keep their own leading space or tab behind the two added spaces.
        const QStringList lines = AppLogger::plainLines(LogLevel::Error, QStringLiteral("m"), QStringLiteral(" 0# a\n\n   \n\t1# b\n"));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("   0# a"), QStringLiteral("  \t1# b")}));
        // Stack text passed with a level below error is ignored, which leaves just the message
        // line.
        QCOMPARE(AppLogger::plainLines(LogLevel::Warning, QStringLiteral("m"), QStringLiteral("0# a")).size(), 1);
    }

    void messageWithLineBreakIsOneEntry()
    {
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        AppLogger::info(QStringLiteral("a\nb"));
        // The buffer counts records, not text lines, so the embedded break must not split the
        // entry.
        QCOMPARE(bufferSince(from).size(), 1);
        QVERIFY(bufferSince(from).value(0).endsWith(QStringLiteral("INFO a\nb")));
    }

    void failingOutputIsReportedAndLaterRecordsFlow()
    {
        initLogger();
        fileFails = true;
        AppLogger::warn(QStringLiteral("first"));
        // The exception from the file output must not reach the caller of warn; its message goes
        // to the console instead.
        QVERIFY(console.join(QLatin1Char('\n')).contains(QStringLiteral("Log output failed: disk full")));
        fileFails = false;
        AppLogger::warn(QStringLiteral("second"));
        // Only the second record is here: the first is not stored or sent again once the output
        // recovers.
        QCOMPARE(file.size(), 1);
        QVERIFY(file[0].lines[0].endsWith(QStringLiteral("WARN second")));
    }

    void queriesOfAddressesNeverReachTheLogs()
    {
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        AppLogger::warn(QStringLiteral("GET https://10.0.0.7/go?devicekey=s3cr3t failed"));
        // The three outputs are joined so that one search covers them all.
        const QString all = bufferSince(from).join(QLatin1Char('\n')) + console.join(QLatin1Char('\n'))
            + file.value(0).lines.join(QLatin1Char('\n'));
        QVERIFY(!all.contains(QStringLiteral("s3cr3t")));
        // The query ends at the space, so the word after the address stays.
        QVERIFY(bufferSince(from).value(0).endsWith(QStringLiteral("GET https://10.0.0.7/go failed")));
    }

    // A query that belongs in a line comes as a LoggedAddress: printed with its secrets
    // masked, while addresses in the rest of the message still lose their queries.
    void maskedAddressKeepsItsQuery()
    {
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        // The query already in the address is discarded and replaced by the listed parameters. The
        // upper-case name is there to show that secret names are matched without regard to case.
        const LoggedAddress address = LoggedAddress::masked(
            QStringLiteral("http://10.0.0.7/setup.jsn?pw=hidden1"),
            {{QStringLiteral("wifi_ssid"), QStringLiteral("Home Net")},
             {QStringLiteral("wifi_pwd"), QStringLiteral("s3cr3t&x")},
             {QStringLiteral("PW"), QStringLiteral("k3y")},
             {QStringLiteral("token"), QStringLiteral("t0k")},
             {QStringLiteral("cloudmode"), QStringLiteral("1")}});
        AppLogger::debug(QStringLiteral("after https://10.0.0.8/go?token=t0k2 came "), address,
                         QStringLiteral(" then http://10.0.0.9/a?key=k3y2"));
        // A secret value is replaced by its length: eight characters, one of them an ampersand,
        // become ***(len 8), which appears percent-encoded. Other values are printed encoded, and
        // the parameters keep their order.
        const QString expected = QStringLiteral(
            "DEBUG after https://10.0.0.8/go came http://10.0.0.7/setup.jsn?wifi_ssid=Home%20Net"
            "&wifi_pwd=%2A%2A%2A%28len%208%29&PW=%2A%2A%2A%28len%203%29&token=%2A%2A%2A%28len%203%29&cloudmode=1"
            " then http://10.0.0.9/a");
        QCOMPARE(file.size(), 1);
        QCOMPARE(file[0].level, LogLevel::Debug);
        QVERIFY2(file[0].lines.value(0).endsWith(expected), qPrintable(file[0].lines.value(0)));
        QVERIFY(bufferSince(from).value(0).endsWith(expected));
        const QString all = bufferSince(from).join(QLatin1Char('\n')) + console.join(QLatin1Char('\n'))
            + file[0].lines.join(QLatin1Char('\n'));
        // The last two entries are also the beginnings of the values in the surrounding text, so
        // the same search covers those addresses too.
        for (const char *secret : {"hidden1", "s3cr3t", "k3y", "t0k"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // Without parameters: the bare address.
        QCOMPARE(LoggedAddress::masked(QStringLiteral("https://u:p@h/x?y=1#f"), {}).text(), QStringLiteral("https://h/x"));
    }

    void longMessagesKeepAPrefixAndTheirSize()
    {
        initLogger();
        const qsizetype from = LogBuffer::instance().lines().size();
        // 50 MB of text in one message, logged ten times (a huge answer shown again and
        // again): every line keeps a bounded prefix, so the buffer and the file stay small.
        QString huge(50 * 1000 * 1000, QLatin1Char('x'));
        // Six characters replace six, so the total named at the end of the cut line stays exactly
        // 50000000.
        huge.replace(0, 6, QStringLiteral("data: "));
        for (int i = 0; i < 10; ++i)
            AppLogger::debug(huge);
        const QStringList lines = bufferSince(from);
        QCOMPARE(lines.size(), 10);
        qint64 bufferChars = 0;
        for (const QString &line : lines) {
            bufferChars += line.size();
            QVERIFY(line.contains(QLatin1String("DEBUG data: xxxx")));
            QVERIFY2(line.endsWith(QStringLiteral("… (message cut, 50000000 characters in all)")), qPrintable(line.right(80)));
        }
        // The allowance of 100 per line covers the stamp, the label and the note about the cut,
        // about 62 characters here.
        QVERIFY2(bufferChars < 10 * (AppLogger::kMaxMessageChars + 100), qPrintable(QString::number(bufferChars)));
        qint64 fileChars = 0;
        for (const Record &r : file)
            for (const QString &l : r.lines)
                fileChars += l.size();
        QVERIFY2(fileChars < 10 * (AppLogger::kMaxMessageChars + 100), qPrintable(QString::number(fileChars)));
        for (const QString &l : console)
            QVERIFY(l.size() < AppLogger::kMaxMessageChars + 100);

        // The buffer's 5000 lines are bounded in bytes, whatever was logged.
        for (int i = 0; i < LogBuffer::kMaxLines; ++i)
            AppLogger::info(QString(10000, QLatin1Char('y')));
        // The loop above logged as many records as the buffer holds, so every line counted here is
        // one of those long messages.
        qint64 all = 0;
        for (const QString &line : LogBuffer::instance().lines())
            all += line.size();
        QVERIFY(all <= qint64(LogBuffer::kMaxLines) * (AppLogger::kMaxMessageChars + 100));

        // A short message stays whole; a character is never cut in two.
        QCOMPARE(AppLogger::boundedMessage(QStringLiteral("short")), QStringLiteral("short"));
        // Each emoji takes two UTF-16 units, so the limit falls between the halves of the first
        // one. The cut must step back and keep one unit less than the limit.
        QString emoji = QString(AppLogger::kMaxMessageChars - 1, QLatin1Char('a')) + QString::fromUtf8("😀😀");
        const QString cut = AppLogger::boundedMessage(emoji);
        QVERIFY(cut.startsWith(QString(AppLogger::kMaxMessageChars - 1, QLatin1Char('a')) + QStringLiteral("…")));
    }

    void excerptOfAnAnswer_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short text whole") << QByteArray("{\"sn\":\"1\"}") << QStringLiteral("{\"sn\":\"1\"}");
        // The limit is 500 characters, while the note gives the size of the whole answer in bytes.
        QTest::newRow("long text cut with its size")
            << (QByteArray(500, 'a') + QByteArray(1000, 'b')) << (QString(500, QLatin1Char('a')) + QStringLiteral("… (1500 bytes in all)"));
        // Each character takes two bytes in UTF-8: 600 of them make 1200 bytes. Cutting at 500
        // bytes would keep only 250.
        QTest::newRow("multi-byte characters counted as characters")
            << QByteArray("ä").repeated(600) << (QString(500, QChar(0xe4)) + QStringLiteral("… (1200 bytes in all)"));
        // 0xff cannot occur in UTF-8, so it decodes to the replacement character U+FFFD.
        QTest::newRow("malformed bytes replaced") << QByteArray("a\xff") << (QStringLiteral("a") + QChar(0xfffd));
    }

    void excerptOfAnAnswer()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QCOMPARE(AppLogger::excerpt(text), expected);
    }

    void bufferIsBoundedAndCopiesStayUnchanged()
    {
        LogBuffer &buffer = LogBuffer::instance();
        QStringList received;
        // Declared after the list, so it is destroyed first and ends the listener before the list
        // it writes to is gone.
        QObject context;
        buffer.listen(&context, [&received](const QString &l) { received << l; });
        for (int i = 0; i < 5001; ++i)
            buffer.add(QStringLiteral("line %1").arg(i));
        const QStringList copy = buffer.lines();
        QCOMPARE(copy.size(), 5000);
        QCOMPARE(copy.first(), QStringLiteral("line 1"));
        QCOMPARE(copy.last(), QStringLiteral("line 5000"));
        buffer.add(QStringLiteral("later"));
        QCOMPARE(copy.last(), QStringLiteral("line 5000"));
        // The listener gets 5001 lines plus the later one, including the line the buffer has
        // already dropped. The macro runs the event loop until they have arrived.
        QTRY_COMPARE(received.size(), 5002);
        QCOMPARE(received.first(), QStringLiteral("line 0"));
        QCOMPARE(received.last(), QStringLiteral("later"));
    }

    void streamDeliversAfterAddOnlyToListenersAttachedThen()
    {
        LogBuffer &buffer = LogBuffer::instance();
        QStringList early, late;
        QObject context;
        buffer.listen(&context, [&early](const QString &l) { early << l; });
        buffer.add(QStringLiteral("one"));
        QVERIFY(early.isEmpty()); // not inside add
        // The first line is still undelivered at this point, yet it must not reach this listener:
        // who receives a line is settled when it is added.
        buffer.listen(&context, [&late](const QString &l) { late << l; });
        buffer.add(QStringLiteral("two"));
        QTRY_COMPARE(early, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(late, QStringList{QStringLiteral("two")});
    }

    void listenersEndWithTheirContext()
    {
        LogBuffer &buffer = LogBuffer::instance();
        QStringList got;
        auto context = std::make_unique<QObject>();
        buffer.listen(context.get(), [&got](const QString &l) { got << l; });
        // Without a context object the listener lasts until it is removed by its id.
        const quint64 id = buffer.listen(nullptr, [&got](const QString &l) { got << QStringLiteral("free ") + l; });
        buffer.add(QStringLiteral("x"));
        // Both listeners end after the line was added but before the event loop has run, so their
        // pending deliveries must be dropped.
        context.reset();
        buffer.unlisten(id);
        // Gives the event loop time to run; a delivery that was still pending would show up in the
        // list.
        QTest::qWait(20);
        QVERIFY(got.isEmpty());
    }
};

// Sets up an application object without a GUI, which provides the event loop that the deliveries
// and waitFor rely on.
QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_app_logger.moc"
