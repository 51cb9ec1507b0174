// The test support: the loopback table of the test programs (cmake/TestNets.cmake), where
// no two programs share a block and no test source names a loopback address outside its own
// program's blocks (read from the manifest that CMake writes), and the QTRY_* deadline floor.
#include "ondrel_core/tests/support/test_net.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

using namespace ondrel::testing;

namespace {

// One line of the manifest's [programs] section, whose three columns are parted by tabs: the name,
// the blocks and the source paths. "tst_a", "7,8" and "a.cpp,b.cpp" give nets {7, 8} and two
// sources.
struct Program {
    QString name;
    QList<int> nets;
    QStringList sources;
};

// Stays empty when the manifest cannot be opened. The tests below would then have nothing to check
// and would pass, which is why initTestCase insists on a non-empty program list.
struct Manifest {
    QString root;
    QStringList table;     // "<program>=N[,N...]"
    QStringList ownNamespace; // programs that change the loopback
    QList<Program> programs;
};

// Reads line by line: a line that starts with "[" switches the section, and the lines after it go
// to the matching field. Lines before the first header or under an unknown one are dropped.
Manifest readManifest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Manifest m;
    QString section;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        if (section == QLatin1String("[root]")) {
            m.root = line;
        } else if (section == QLatin1String("[table]")) {
            m.table << line.trimmed();
        } else if (section == QLatin1String("[own namespace]")) {
            m.ownNamespace << line.trimmed();
        } else if (section == QLatin1String("[programs]")) {
            // value() gives an empty string for a missing column, so a short line yields empty
            // lists instead of an index out of range. SkipEmptyParts matters for the blocks too:
            // an empty column would otherwise split into one empty part, which toInt() turns into
            // block 0.
            const QStringList parts = line.split(QLatin1Char('\t'));
            Program p{parts.value(0), {}, parts.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts)};
            for (const QString &n : parts.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                p.nets << n.toInt();
            m.programs << p;
        }
    }
    return m;
}

/// Faults of the table: a malformed entry, block 0 or above 255, a program listed twice,
/// a block given to two entries (or twice to one).
QStringList tableFaults(const QStringList &table)
{
    // One pass over the table, adding faults in the order they are met; the test compares the
    // whole list, so that order is part of the result.
    QStringList faults;
    QHash<int, QString> owner;
    QSet<QString> names;
    // Anchored at both ends, so the whole line has to fit: "tst_a=7,8" does, "tst_a=7;8" does not.
    // A line that fails claims neither its name nor its blocks.
    static const QRegularExpression entry(QStringLiteral("^(\\w+)=(\\d+(?:,\\d+)*)$"));
    for (const QString &line : table) {
        const auto m = entry.match(line);
        if (!m.hasMatch()) {
            faults << QStringLiteral("malformed entry \"%1\"").arg(line);
            continue;
        }
        const QString name = m.captured(1);
        if (names.contains(name))
            faults << QStringLiteral("%1 is listed twice").arg(name);
        // A repeated name is reported, but its blocks are still claimed. "tst_a=7" and then
        // "tst_a=9" give one fault, and block 9 counts as taken for the entries after them.
        names.insert(name);
        for (const QString &n : m.captured(2).split(QLatin1Char(','))) {
            const int net = n.toInt();
            // The order of the cases matters: a number out of range never gets an owner, so a
            // second entry with block 0 is again a range fault and not a shared block. The first
            // owner is kept, so a third claimant is reported against the first one.
            if (net < 1 || net > 255)
                faults << QStringLiteral("%1: block %2 is not 1..255").arg(name).arg(net);
            else if (owner.contains(net))
                faults << QStringLiteral("block %1 is given to %2 and %3").arg(net).arg(owner.value(net), name);
            else
                owner.insert(net, name);
        }
    }
    return faults;
}

/// Loopback addresses or subnets ("127.0.N.M", "127.0.N") in `text` whose block is neither
/// one of `nets` nor, when `blockZeroAllowed`, 0; as "line L: 127.0.N...".
QStringList foreignAddresses(const QString &text, const QList<int> &nets, bool blockZeroAllowed)
{
    // The lookahead makes the number match whole or not at all: "127.0.2460" is no match rather
    // than block 246. The optional tail takes a host or a placeholder such as "%1". A text like
    // "127.0.%1", with no digits for the block, does not match, so an address built by testNet()
    // is not looked at.
    static const QRegularExpression literal(QStringLiteral("127\\.0\\.(\\d{1,3})(?![\\d])(?:\\.(?:\\d{1,3}|%\\d))?"));
    QStringList found;
    for (auto it = literal.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int net = m.captured(1).toInt();
        if (nets.contains(net) || (blockZeroAllowed && net == 0))
            continue;
        const int line = int(text.left(m.capturedStart()).count(QLatin1Char('\n'))) + 1;
        found << QStringLiteral("line %1: %2").arg(line).arg(m.captured(0));
    }
    return found;
}

// A file that cannot be opened reads as empty text, which holds no addresses and no includes.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

/// The test-support files a source pulls in: its quoted includes inside a tests folder
/// (followed further) and the peer scripts it names ("x.py" found in a tests folder).
QStringList supportFiles(const QString &root, const QStringList &sources, const QHash<QString, QString> &scripts)
{
    static const QRegularExpression include(QStringLiteral("#include \"([^\"]+)\""));
    static const QRegularExpression script(QStringLiteral("\"(\\w+\\.py)\""));
    QStringList todo = sources;
    // Starts with the sources themselves, so that a source including another one does not list it
    // as support. The comparison is by string against canonical paths, so it works for sources the
    // manifest spells that way.
    QSet<QString> seen(sources.cbegin(), sources.cend());
    QStringList support;
    while (!todo.isEmpty()) {
        // Files found on the way are appended to the list, so includes are followed to any depth.
        // Two headers that include each other end the loop through `seen`, since no path is queued
        // twice.
        const QString file = todo.takeFirst();
        const QString text = readText(file);
        for (auto it = include.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            // An include may be written from the root or relative to the file that holds it, so
            // both places are tried. If both exist and are different files, both are taken.
            for (const QString &candidate : {root + QLatin1Char('/') + name, QFileInfo(file).dir().filePath(name)}) {
                // canonicalFilePath() is empty for a file that does not exist, which drops the
                // wrong candidate. It also resolves links and "..", so one file reached by two
                // spellings has one entry in `seen`.
                const QString path = QFileInfo(candidate).canonicalFilePath();
                if (path.isEmpty() || !path.contains(QLatin1String("/tests/")) || seen.contains(path))
                    continue;
                seen.insert(path);
                support << path;
                todo << path;
            }
        }
        for (auto it = script.globalMatch(text); it.hasNext();) {
            // value() gives an empty path for a script no tests folder holds. A script that is
            // found is returned but not queued, so the names inside it are not followed.
            const QString path = scripts.value(it.next().captured(1));
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                support << path;
            }
        }
    }
    return support;
}

} // namespace

// Two kinds of tests share this class: those with sample rows prove that the finders above report
// what they should, and those reading m_manifest then apply the same finders to the real programs.
class TstTestNets : public QObject {
    Q_OBJECT

private:
    Manifest m_manifest;

private slots:
    // Runs before the other tests. When it fails Qt Test skips them, so none passes just because
    // the manifest was empty.
    void initTestCase()
    {
        m_manifest = readManifest(QStringLiteral(ONDREL_TEST_NETS_MANIFEST));
        QVERIFY2(!m_manifest.programs.isEmpty(), ONDREL_TEST_NETS_MANIFEST " is missing or empty");
    }

    void tableFaultsAreFound_data()
    {
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("apart") << QStringList{"tst_a=7,8", "tst_b=9"} << QStringList{};
        QTest::newRow("shared block") << QStringList{"tst_a=7,8", "tst_b=8"}
                                      << QStringList{"block 8 is given to tst_a and tst_b"};
        // The owner lookup does not ask whether both claims come from one entry, so the same name
        // appears on both sides of the message.
        QTest::newRow("twice in one") << QStringList{"tst_a=7,7"} << QStringList{"block 7 is given to tst_a and tst_a"};
        QTest::newRow("block 0") << QStringList{"tst_a=0"} << QStringList{"tst_a: block 0 is not 1..255"};
        QTest::newRow("listed twice") << QStringList{"tst_a=7", "tst_a=9"} << QStringList{"tst_a is listed twice"};
        QTest::newRow("malformed") << QStringList{"tst_a=7;8"} << QStringList{"malformed entry \"tst_a=7;8\""};
    }

    void tableFaultsAreFound()
    {
        QFETCH(QStringList, table);
        QFETCH(QStringList, faults);
        QCOMPARE(tableFaults(table), faults);
    }

    void foreignAddressesAreFound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blockZeroAllowed");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("own host, own subnet") << "a(\"127.0.24.2\");\nscan(\"127.0.25\");" << false << QStringList{};
        QTest::newRow("another block") << "a(\"127.0.24.2\");\nb(\"127.0.246.5\");" << false
                                       << QStringList{"line 2: 127.0.246.5"};
        QTest::newRow("another subnet") << "scan(\"127.0.246\");" << false << QStringList{"line 1: 127.0.246"};
        QTest::newRow("host made from a pattern") << "QStringLiteral(\"127.0.246.%1\")" << false
                                                  << QStringList{"line 1: 127.0.246.%1"};
        QTest::newRow("block 0 in a test") << "http://127.0.0.1:9" << false << QStringList{"line 1: 127.0.0.1"};
        QTest::newRow("block 0 in shared support") << "http://127.0.0.1:9" << true << QStringList{};
        // 24 is an own block and the beginning of 240; the number has to be compared whole for
        // this row to be reported.
        QTest::newRow("a longer number is not ours") << "127.0.240.2" << false << QStringList{"line 1: 127.0.240.2"};
    }

    void foreignAddressesAreFound()
    {
        QFETCH(QString, text);
        QFETCH(bool, blockZeroAllowed);
        QFETCH(QStringList, found);
        QCOMPARE(foreignAddresses(text, {24, 25}, blockZeroAllowed), found);
    }

    // Compares against kTestNets[0] and not a fixed number, because the blocks come from the
    // build.
    void helperNamesTheOwnBlock()
    {
        QCOMPARE(testNet(), QStringLiteral("127.0.%1").arg(kTestNets[0]));
        QCOMPARE(testHost(5), QStringLiteral("127.0.%1.5").arg(kTestNets[0]));
        QCOMPARE(testAddress(5), QHostAddress(testHost(5)));
    }

    void shortDeadlinesWaitForTheEvent()
    {
        // A QTRY_* deadline below the floor still waits for its event (test_waits.h).
        bool happened = false;
        // Fires 400 ms from now, well after the 50 ms asked for below. The test passes because
        // QTRY_IMPL raises the deadline to kWaitFloorMs; the wait still ends soon after the event.
        QTimer::singleShot(400, this, [&happened] { happened = true; });
        QTRY_VERIFY_WITH_TIMEOUT(happened, 50);
    }

    void tableHasNoOverlap()
    {
        const QStringList faults = tableFaults(m_manifest.table);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QSet<QString> programs;
        for (const Program &p : m_manifest.programs)
            programs.insert(p.name);
        // The name is the part before "=", as in "tst_a" from "tst_a=7,8". The check goes one way:
        // an entry without a program fails, a program without an entry does not.
        for (const QString &line : m_manifest.table)
            QVERIFY2(programs.contains(line.section(QLatin1Char('='), 0, 0)),
                     qPrintable(QStringLiteral("no test program is called %1").arg(line)));
    }

    void everySourceStaysInItsBlocks()
    {
        const QString root = m_manifest.root;
        QHash<QString, QString> scripts;
        // Collects the peer scripts by bare file name, the form in which sources mention them. Of
        // two scripts with the same name, the one visited last stays.
        for (QDirIterator it(root, {QStringLiteral("*.py")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/tests/")))
                scripts.insert(QFileInfo(path).fileName(), path);
        }
        // Counts how often the programs list a file. More than once marks it as shared support,
        // which may use block 0 as well.
        QHash<QString, int> listedBy;
        for (const Program &p : m_manifest.programs)
            for (const QString &file : p.sources)
                ++listedBy[file];
        QStringList faults;
        for (const Program &p : m_manifest.programs) {
            if (p.name == QLatin1String("tst_test_nets"))
                continue; // its samples name other blocks on purpose
            // Own sources: own blocks only. Shared test support may also use block 0, which
            // no test owns: free ports and ports nothing listens on.
            for (const QString &file : p.sources)
                for (const QString &f : foreignAddresses(readText(file), p.nets, listedBy.value(file) > 1))
                    faults << QStringLiteral("%1: %2 %3").arg(p.name, QDir(root).relativeFilePath(file), f);
            // Support files are checked once for each program that pulls them in, against that
            // program's blocks. A fixed block in a shared header is therefore reported for the
            // programs that do not own it.
            for (const QString &file : supportFiles(root, p.sources, scripts))
                for (const QString &f : foreignAddresses(readText(file), p.nets, true))
                    faults << QStringLiteral("%1: %2 %3").arg(p.name, QDir(root).relativeFilePath(file), f);
        }
        // Logs the findings one by one before the single check, so that a failing run shows the
        // whole list.
        for (const QString &f : faults)
            qWarning().noquote() << f;
        QVERIFY2(faults.isEmpty(), "loopback addresses outside the program's blocks in cmake/TestNets.cmake (above)");
    }

    void loopbackChangersRunAlone()
    {
        // Programs that change the loopback while they run (add addresses, route multicast
        // over it) run in a network namespace of their own (ONDREL_OWN_NAMESPACE_TESTS): in
        // the shared one, a web engine beside them would take the change for a network
        // change and cancel its loads.
        QStringList faults;
        for (const Program &p : m_manifest.programs) {
            // This program is left out because its own source holds the two names searched for
            // below, as string literals.
            if (m_manifest.ownNamespace.contains(p.name) || p.name == QLatin1String("tst_test_nets"))
                continue;
            for (const QString &file : p.sources) {
                const QString text = readText(file);
                if (text.contains(QLatin1String("addLoopbackAddress(")) ||
                    text.contains(QLatin1String("enableLoopbackMulticast("))) {
                    faults << p.name;
                    // One hit is enough: the program is named once, however many of its sources
                    // change the loopback.
                    break;
                }
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char(' '))));
    }
};

QTEST_GUILESS_MAIN(TstTestNets)
#include "tst_test_nets.moc"
